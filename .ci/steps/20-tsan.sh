#!/usr/bin/env bash
# The whole suite built with ThreadSanitizer: the tool, its write-ahead build
# and the tests. A race in any run of the tool ends that run with
# ThreadSanitizer's own status, which fails its case.
set -euo pipefail
apt-get install -y -qq --no-install-recommends cmake g++ make googletest libgtest-dev strace >/dev/null

cmake -S . -B build-tsan -DDSPLIFT_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j "$(nproc)"
# ThreadSanitizer takes over the delivery of signals. It holds a signal back
# until the thread that caught it next makes a call it intercepts, which may
# lie inside a step the program blocked signals for (between making a
# temporary name and arming it), and under load it now and then loses one
# altogether: a run sent SIGTERM while writing went on to the end and exited
# 0. The cases that end a run by a signal sent from outside hold the tool to
# what the kernel delivers, so they are left out here; they run in every
# other build, and the cases whose signal is ignored run here too.
OUTSIDE_SIGNALS='EndingSignalTest|ListingToAFileTest|Signals\.EndTheRunByTheSignal|WriteAheadEndingTest'
OUTSIDE_SIGNALS+='|WriteAheadSecondRunTest\..*/Terminated|WriteAheadFolderTest'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" \
  -E "$OUTSIDE_SIGNALS"
