#!/usr/bin/env bash
# The Windows rows: dsplift.exe under Wine beside the Windows floor (an
# output made as it must be made there, and nothing more) and beside the
# same build run in order, measured side by side in one run. Writes the
# section for Windows under Wine at the end of benchmark.md in the doc
# directory, in place of the one there.
#
#   bench/run_windows_benchmark.sh [--build DIR] [--work DIR] [--doc DIR] [--runs N] [--previous DIR]
#
#   --build DIR  the Windows build (default build-windows, made with the
#                windows preset if it is not there)
#   --work DIR   where the archives and the output directories go (default
#                DIR/bench-work under the build)
#   --doc DIR    where benchmark.md is (default doc)
#   --runs N     timed rounds after one warm-up round (default 7)
#   --previous DIR  a Windows build of an earlier version, timed beside this
#                one in a column of its own
#
# Needs cmake, the MinGW-w64 cross compilers, wine, hyperfine and GNU time.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build=build-windows
work=
docs=
runs=7
previous=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --doc) docs=$2; shift ;;
    --runs) runs=$2; shift ;;
    --previous) previous=$(cd "$2" && pwd); shift ;;
    *) echo "usage: $0 [--build DIR] [--work DIR] [--doc DIR] [--runs N] [--previous DIR]" >&2; exit 2 ;;
  esac
  shift
done
[ -f "$build/CMakeCache.txt" ] || cmake --preset windows >/dev/null
cmake --build "$build" -j "$(nproc)" --target dsplift dsplift_in_order make_workload windows_floor wine_prefix >/dev/null
build=$(cd "$build" && pwd)
work=${work:-$build/bench-work}
mkdir -p "$work"
work=$(cd "$work" && pwd)
docs=${docs:-$repo/doc}
mkdir -p "$docs"

# The environment the tests run Wine in (cmake/wine_tests.cmake), and one
# server for the whole run, so that no run pays for starting Wine's own.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES=mscoree,mshtml=
# A server already running for the prefix is used as it is.
wineserver -p 2>/dev/null || true
trap 'wineserver -k' EXIT
wine cmd /c exit >/dev/null 2>&1 || true

median_ms() {  # file of "command,seconds" lines, command name -> median in ms
  awk -F, -v name="$2" '$1 == name { print $2 }' "$1" | sort -g |
    awk '{ t[NR] = $1 } END { if (NR) printf "%.1f", (t[int((NR + 1) / 2)] + t[int(NR / 2) + 1]) / 2 * 1000 }'
}
cell() { if [ -n "$1" ]; then echo "$1 ms"; else echo "-"; fi; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

table=$work/windows-table.md
{
  echo "| Workload | Runs | dsplift | in order | floor | previous | previous in order | dsplift, listing to NUL | dsplift ÷ floor | dsplift ÷ in order | Peak RSS |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
} >"$table"

# name, streams, sample bytes per stream, label. W2 is the small-stream
# workload at the size Wine takes in seconds: each lookup of a missing name
# makes Wine read the whole folder, so its cost grows with the square of
# the streams there. W2 again runs into a folder that holds every output of
# a run before it, so each name is replaced.
while read -r name streams sample again label; do
  label=${label//_/ }
  archive=$work/$name.sfx
  if [ ! -f "$archive" ] || [ "$(cat "$archive.made" 2>/dev/null)" != "$streams $sample" ]; then
    wine "$build/bench/make_workload.exe" "$archive" "$streams" "$sample"
    echo "$streams $sample" >"$archive.made"
  fi
  out=$work/out-$name-$again
  # Each run gets a fresh folder holding a copy of the archive: Wine opens
  # no link that Windows would not. The listing goes to a file, as from a
  # script; to NUL msvcrt leaves standard output unbuffered, a WriteFile for
  # every byte, which the NUL column shows.
  prepare="rm -rf $out && mkdir $out && cp $archive $out/$name.sfx && sync"
  if [ "$again" = again ]; then
    seed=$work/seed-$name
    rm -rf "$seed" && mkdir "$seed" && cp "$archive" "$seed/$name.sfx"
    (cd "$seed" && wine "$build/dsplift.exe" "$name.sfx" >/dev/null)
    prepare="rm -rf $out && cp -a $seed $out && sync"
  fi
  contenders=()
  if [ -n "$previous" ]; then
    contenders=(-n previous "cd $out && exec wine $previous/dsplift.exe $name.sfx >$work/listing.txt"
      -n previous-in-order "cd $out && exec wine $previous/tests/dsplift_in_order.exe $name.sfx >$work/listing.txt")
  fi
  times=$work/$name-$again-windows.times
  : >"$times"
  for ((round = 0; round < runs + 1; round++)); do
    hyperfine --style none --runs 1 --export-csv "$times.round" --prepare "$prepare" \
      -n dsplift "cd $out && exec wine $build/dsplift.exe $name.sfx >$work/listing.txt" \
      -n in-order "cd $out && exec wine $build/tests/dsplift_in_order.exe $name.sfx >$work/listing.txt" \
      -n floor "cd $out && exec wine $build/bench/windows_floor.exe $name $streams $((96 + sample))" \
      -n to-nul "cd $out && exec wine $build/dsplift.exe $name.sfx >/dev/null" "${contenders[@]}" >/dev/null
    if [ "$round" -ge 1 ]; then awk -F, 'NR > 1 { print $1 "," $2 }' "$times.round" >>"$times"; fi
  done
  rm -f "$times.round"
  eval "$prepare"
  (cd "$out" && /usr/bin/time -f %M -o "$work/$name-$again-windows.rss" wine "$build/dsplift.exe" "$name.sfx" >"$work/listing.txt")
  rm -rf "$out"
  t=$(median_ms "$times" dsplift)
  seq_ms=$(median_ms "$times" in-order)
  floor=$(median_ms "$times" floor)
  nul=$(median_ms "$times" to-nul)
  before=$(median_ms "$times" previous)
  before_seq=$(median_ms "$times" previous-in-order)
  rss=$(awk '{ printf "%.2f MiB", $1 / 1024 }' "$work/$name-$again-windows.rss")
  echo "| $label | $runs + 1 | $t ms | $seq_ms ms | $floor ms | $(cell "$before") | $(cell "$before_seq") | $nul ms | $(ratio "$t" "$floor") | $(ratio "$t" "$seq_ms") | $rss |" >>"$table"
done <<EOF_WORKLOADS
w1 8 $((128 << 20)) fresh W1:_1_GiB_in_8_streams
w2 2000 4096 fresh W2:_2,000_streams_of_4_KiB
w2 2000 4096 again W2_again:_every_name_replaced
EOF_WORKLOADS

section=$work/windows-section.md
{
  echo "## Windows under Wine"
  echo
  echo "bench/run_windows_benchmark.sh: medians of $runs timed rounds after one warm-up, all contenders in turn in each round, each run into a fresh folder holding a copy of the archive. $(wine --version 2>/dev/null | head -1), kernel $(uname -r), $(nproc) cores, $(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")."
  echo
  cat "$table"
  echo
  echo "- floor: bench/windows_floor.cpp, one thread making each output as the tool must on Windows and nothing more: a temporary name created new, the bytes written in one call, the delete-on-close mark set and cleared, a rename by handle over the name, the close. in order: the same build with no workers (tests/tool_with_workers.cpp). Peak RSS: GNU time's maximum resident set of the Wine process that runs dsplift.exe."
  echo "- The listing goes to a file. Sent to NUL, a character device, standard output is left unbuffered by the C runtime, so the tool buffers it itself; before it did, every byte of the listing was a WriteFile of its own (12.6 s for W2)."
  echo "- Each lookup of a name that is not there makes Wine read the whole folder, to match the name without regard to case: a run's cost under Wine grows with the square of the outputs in the folder, so absolute W2 times under Wine say nothing of Windows; only the ratios to the floor beside them do."
} >"$section"
# The Linux part of benchmark.md is run_benchmark.sh's: only this section
# is replaced.
if [ -f "$docs/benchmark.md" ]; then
  sed '/^## Windows under Wine$/,$d' "$docs/benchmark.md" >"$work/benchmark.md"
else
  : >"$work/benchmark.md"
fi
{
  cat "$work/benchmark.md"
  echo
  cat "$section"
} | cat -s >"$docs/benchmark.md"
cat "$section"
