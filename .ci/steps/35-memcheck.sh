#!/usr/bin/env bash
# The end-to-end suite once with every run of the tool under Valgrind's
# memcheck: an uninitialised byte reaching a write() shows as an error, as do
# invalid reads and writes and leaks. The error status is one no run of the
# tool uses, so an error fails its case even where the case expects status 1.
# Each run costs most of a second under memcheck, so origins are not tracked
# here; add --track-origins=yes locally to see where a flagged byte came from.
set -euo pipefail
apt-get install -y -qq --no-install-recommends valgrind cmake g++ make googletest libgtest-dev >/dev/null

cmake --preset memcheck
cmake --build --preset memcheck

tool="${PWD}/build-memcheck/dsplift"
# Valgrind delivers signals itself: a run under it sent SIGSTKFLT while it
# named an output went on after the handler had removed the temporary name,
# where the kernel ends the process by the re-raised signal. The signal
# table's instants spread over a run hold the tool to what the kernel
# delivers, so they are left out here and run in every other build; its
# mid-stream rows (MidStream/...) run here too.
outside_signals='-Signals/EndingSignalTest.*'
# The cases are dealt out to one shard a core, run side by side.
shards="$(nproc)"
pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS="${shards}" GTEST_SHARD_INDEX="${i}" \
    build-memcheck/tests/e2e_tests --gtest_filter="${outside_signals}" --invocation-name="${tool}" -- \
    valgrind -q --error-exitcode=99 --undef-value-errors=yes \
    --leak-check=full --errors-for-leak-kinds=definite,indirect "${tool}" \
    >"build-memcheck/memcheck-${i}.log" 2>&1 &
  pids+=("$!")
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    status=1
    cat "build-memcheck/memcheck-${i}.log"
  fi
done
grep -h -E '^\[  (PASSED|FAILED|SKIPPED) ' build-memcheck/memcheck-*.log | sort | uniq -c
exit "${status}"
