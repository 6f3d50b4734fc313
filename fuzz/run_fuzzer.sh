#!/usr/bin/env bash
# fuzz/run_fuzzer.sh FUZZER SECONDS WORK: the fuzzer for SECONDS on a copy of
# the committed corpus, in WORK (made afresh). Every input runs the whole
# tool and is checked against the layout, so a crash, a sanitizer report, a
# hang or a wrong byte each fail the run; the input that caused it is printed
# in hex, ready to become an end-to-end case.
set -euo pipefail
fuzzer="$1" seconds="$2" work="$3"
source_dir="$(cd "$(dirname "$0")" && pwd)"

# Each input becomes files in a scratch directory; memory-backed is faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

rm -rf "${work}"
mkdir -p "${work}/corpus" "${work}/findings"
status=0
"${fuzzer}" -max_total_time="${seconds}" -timeout=10 -print_final_stats=1 \
  -dict="${source_dir}/dsplift.dict" -artifact_prefix="${work}/findings/" "${work}/corpus" "${source_dir}/corpus" ||
  status=$?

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
