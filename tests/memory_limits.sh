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

# The limits, in KiB: each worker's stack is 8 MiB, and a run that fails in
# the middle of writing ahead falls within about 100 KiB above each multiple
# of it, so the steps are finer than that.
from=4096 to=40960 step=40

# Small streams through the read windows, streams larger than the copy
# buffer, and an archive of three streams, one for each worker.
"${make_workload}" "${scratch}/small.sfx" 64 4096
"${make_workload}" "${scratch}/large.sfx" 4 1048576
"${make_workload}" "${scratch}/three.sfx" 3 4096

# run BUILD FOLDER LIMIT: BUILD on the archive at FOLDER.sfx in FOLDER, a
# folder of its own, under the limit; its status and standard streams beside
# the folder.
run() {
  local build="$1" folder="$2" limit="$3"
  rm -rf "${folder}"
  mkdir "${folder}"
  ln -s "${folder%/*}.sfx" "${folder}/a.sfx"
  local status=0
  (cd "${folder}" && exec prlimit --as=$((limit << 10)) "${build}" a.sfx >"${folder}.out" 2>"${folder}.err") ||
    status=$?
  echo "${status}" >"${folder}.status"
  sed -i "s|${build}|TOOL|g" "${folder}.err"
}

# sweep ARCHIVE: both builds on ARCHIVE under every limit; says what
# differed and how often the run in order completed, and fails on any
# difference.
sweep() {
  local archive="$1" at="${scratch}/${1%.sfx}" differences=0 completed=0
  mkdir "${at}"
  for ((limit = from; limit <= to; limit += step)); do
    run "${in_order}" "${at}/in-order" "${limit}"
    run "${ahead}" "${at}/ahead" "${limit}"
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
  echo "${archive}: $(((to - from) / step + 1)) limits, ${completed} complete in order, ${differences} differ"
  # A sweep in which nothing ran to the end checked nothing of the run.
  [[ ${completed} -gt 0 && ${differences} -eq 0 ]]
}

# The archives side by side, each into its own report.
for archive in small.sfx large.sfx three.sfx; do
  sweep "${archive}" >"${scratch}/${archive}.report" &
done
failed=0
for archive in small.sfx large.sfx three.sfx; do
  wait -n || failed=1
done
cat "${scratch}"/*.report
[[ ${failed} -eq 0 ]] || exit 1
echo "written ahead, every run ended as in order under every limit from ${from} to ${to} KiB"
