#!/usr/bin/env bash
# The release and asan-ubsan workflows: the tool and the whole suite, slow
# cases included, built optimised and then with AddressSanitizer and
# UndefinedBehaviorSanitizer. The filesystems' tools are for the nearly full
# filesystems case.
set -euo pipefail
apt-get install -y -qq --no-install-recommends cmake g++ make googletest libgtest-dev strace \
  xfsprogs btrfs-progs e2fsprogs >/dev/null

cmake --workflow --preset release
cmake --workflow --preset asan-ubsan
