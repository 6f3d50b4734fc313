#!/usr/bin/env bash
# The benchmark script on W3's smallest workloads, to keep it working: it
# builds a release build of its own (the release configure preset, in a
# folder of its own), times every contender, draws the plot,
# and fails if a 4 KiB stream costs more than 6 system calls. Unlike a time,
# that count is exact on any machine, so CI can hold it.
set -euo pipefail
apt-get install -y -qq --no-install-recommends \
  cmake g++ make googletest libgtest-dev coreutils hyperfine strace time gnuplot-nox >/dev/null

bench/run_benchmark.sh --smoke --build build-bench-smoke
