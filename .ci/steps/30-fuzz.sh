#!/usr/bin/env bash
# The fuzzer for a minute on a copy of the committed corpus. Every input runs
# the whole tool and is checked against the layout, so a crash, a sanitizer
# report, a hang or a wrong byte each fail the step; the input that caused it
# is printed in hex, ready to become an end-to-end case.
set -euo pipefail
# The compiler and its fuzzing runtime of one release, called by name.
apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev cmake make >/dev/null

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DDSPLIFT_FUZZ=ON -DDSPLIFT_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$(nproc)" --target archive_fuzzer

# Each input becomes files in a scratch directory; memory-backed is faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

work=build-fuzz/fuzz-run
rm -rf "${work}"
mkdir -p "${work}/corpus" "${work}/findings"
status=0
build-fuzz/fuzz/archive_fuzzer -max_total_time=60 -timeout=10 -print_final_stats=1 \
  -dict=fuzz/dsplift.dict -artifact_prefix="${work}/findings/" "${work}/corpus" fuzz/corpus || status=$?

found=0
for input in "${work}"/findings/*; do
  [ -e "${input}" ] || continue
  found=1
  echo "::: finding ${input##*/} ($(stat -c %s "${input}") bytes):"
  od -A x -t x1z -v "${input}"
done
if [ "${status}" -ne 0 ] || [ "${found}" -ne 0 ]; then
  echo "::: the fuzzer failed (status ${status})"
  exit 1
fi
