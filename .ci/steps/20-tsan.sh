#!/usr/bin/env bash
# The whole suite built with ThreadSanitizer: the tool, its write-ahead build
# and the tests. A race in any run of the tool ends that run with
# ThreadSanitizer's own status, which fails its case.
set -euo pipefail
apt-get install -y -qq --no-install-recommends cmake g++ make googletest libgtest-dev strace >/dev/null

cmake -S . -B build-tsan -DDSPLIFT_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j "$(nproc)"
# ThreadSanitizer holds a signal back and runs its handler at the next call
# it intercepts, which may lie inside a step the program blocked signals
# for (between making a temporary name and arming it): the cases that end a
# run by a signal at random instants hold the tool to what the kernel
# delivers, and run in every other build.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" \
  -E 'EndingSignalTest'
