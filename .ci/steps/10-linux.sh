#!/usr/bin/env bash
# The README's test command, with the filesystems' tools that the nearly full
# filesystems case needs, then the same suite built with AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
apt-get install -y -qq --no-install-recommends cmake g++ make googletest libgtest-dev strace \
  xfsprogs btrfs-progs e2fsprogs >/dev/null

cmake -S . -B build -DDSPLIFT_BUILD_TESTS=ON && cmake --build build -j "$(nproc)" && ctest --test-dir build --output-on-failure -j "$(nproc)"

cmake -S . -B build-sanitize -DDSPLIFT_SANITIZE=ON
cmake --build build-sanitize -j "$(nproc)"
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
