#!/usr/bin/env bash
# The tsan workflow: the whole suite built with ThreadSanitizer, the tool,
# its write-ahead build and the tests. A race in any run of the tool ends
# that run with ThreadSanitizer's own status, which fails its case.
#
# ThreadSanitizer takes over the delivery of signals. It holds a signal back
# until the thread that caught it next makes a call it intercepts, which may
# lie inside a step the program blocked signals for (between making a
# temporary name and arming it), and under load it now and then loses one
# altogether: a run sent SIGTERM while writing went on to the end and exited
# 0. The cases that end a run by a signal sent from outside hold the tool to
# what the kernel delivers, so the tsan test preset leaves them out; they run
# in every other build, and the cases whose signal is ignored run here too.
set -euo pipefail
apt-get install -y -qq --no-install-recommends cmake g++ make googletest libgtest-dev strace >/dev/null

cmake --workflow --preset tsan
