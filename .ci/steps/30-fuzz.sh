#!/usr/bin/env bash
# The fuzz preset: the fuzzer built with clang 14, then run for a minute on
# a copy of the committed corpus (fuzz/run_fuzzer.sh); a finding fails the
# step and is printed in hex, ready to become an end-to-end case.
set -euo pipefail
# The compiler and its fuzzing runtime of one release, called by name.
apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev cmake make >/dev/null

cmake --workflow --preset fuzz
