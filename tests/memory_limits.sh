#!/usr/bin/env bash
# memory_limits.sh IN_ORDER AHEAD MAKE_WORKLOAD
#
# A run that writes ahead must end where a run in order ends under every
# limit on its address space (ulimit -v), from where the program cannot load
# to where three workers and their buffers fit: what the workers took (their
# stacks, which the C library keeps mapped once they are gone, their arenas,
# their buffers) must not leave the run without the memory a run in order
# has. Both builds run each archive under each limit, in a folder of their
# own; the status, the listing, what is said on standard error (with the
# program's name made the same) and the files left must be the same.
set -euo pipefail

in_order="$(realpath "$1")" ahead="$(realpath "$2")" make_workload="$3"
command -v prlimit >/dev/null || {
  echo "skipped: no prlimit"
  exit 77
}

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT
trap 'exit 1' INT TERM HUP

# The limits, in KiB: the program cannot load below about 2.9 MiB and runs
# out of memory up to about 3.3 MiB; each worker's stack is 8 MiB, and a run
# that fails in the middle of writing ahead falls within about 100 KiB above
# each multiple of it, so the steps are finer than that.
from=2048 to=40960 step=40

# Small streams through the read windows, streams larger than the copy
# buffer, and an archive of three streams, one for each worker.
"${make_workload}" "${scratch}/small.sfx" 64 4096
"${make_workload}" "${scratch}/large.sfx" 4 1048576
"${make_workload}" "${scratch}/three.sfx" 3 4096

# run BUILD ARCHIVE FOLDER LIMIT: BUILD on ARCHIVE in FOLDER, a folder of
# its own, under the limit; its status and standard streams beside the
# folder.
run() {
  local build="$1" archive="$2" folder="$3" limit="$4"
  rm -rf "${folder}"
  mkdir "${folder}"
  ln -s "${archive}" "${folder}/a.sfx"
  local status=0
  (cd "${folder}" && exec prlimit --as=$((limit << 10)) "${build}" a.sfx >"${folder}.out" 2>"${folder}.err") ||
    status=$?
  echo "${status}" >"${folder}.status"
  sed -i "s|${build}|TOOL|g" "${folder}.err"
}

# Each archive's limits are taken in SLICES interleaved slices, side by
# side, so that the sweep takes a fraction of the time on a machine with
# cores to spare.
slices=4

# sweep ARCHIVE SLICE: both builds on ARCHIVE under every limit of the
# slice; says what differed, and leaves beside it how many limits it tried,
# how many ran to the end in order and how many differed.
sweep() {
  local archive="$1" slice="$2" at="${scratch}/${1%.sfx}-$2" tried=0 differences=0 completed=0
  mkdir "${at}"
  for ((limit = from + slice * step; limit <= to; limit += slices * step)); do
    run "${in_order}" "${scratch}/${archive}" "${at}/in-order" "${limit}"
    run "${ahead}" "${scratch}/${archive}" "${at}/ahead" "${limit}"
    tried=$((tried + 1))
    [[ "$(cat "${at}/in-order.status")" != 0 ]] || completed=$((completed + 1))
    local differs=""
    for part in status out err; do
      cmp -s "${at}/in-order.${part}" "${at}/ahead.${part}" || differs+=" ${part}"
    done
    diff -r "${at}/in-order" "${at}/ahead" >/dev/null || differs+=" files"
    if [[ -n "${differs}" ]]; then
      echo "${archive} under ${limit} KiB: written ahead, other${differs}: $(tail -n 1 "${at}/ahead.err")"
      differences=$((differences + 1))
    fi
  done
  echo "${tried} ${completed} ${differences}" >"${at}.counts"
}

archives=(small.sfx large.sfx three.sfx)
for archive in "${archives[@]}"; do
  for ((slice = 0; slice < slices; slice++)); do
    sweep "${archive}" "${slice}" >"${scratch}/${archive}-${slice}.report" &
  done
done
# A sweep that could not run at all (no room for its folders) fails here.
failed=0
for ((job = 0; job < ${#archives[@]} * slices; job++)); do
  wait -n || failed=1
done
cat "${scratch}"/*.report
for archive in "${archives[@]}"; do
  tried=0 completed=0 differences=0
  for ((slice = 0; slice < slices; slice++)); do
    read -r t c d <"${scratch}/${archive%.sfx}-${slice}.counts" || failed=1
    tried=$((tried + t)) completed=$((completed + c)) differences=$((differences + d))
  done
  echo "${archive}: ${tried} limits, ${completed} complete in order, ${differences} differ"
  # A sweep in which nothing ran to the end checked nothing of the run.
  [[ ${completed} -gt 0 && ${differences} -eq 0 ]] || failed=1
done
[[ ${failed} -eq 0 ]] || exit 1
echo "written ahead, every run ended as in order under every limit from ${from} to ${to} KiB"
