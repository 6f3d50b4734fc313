#!/usr/bin/env bash
# Sets dsplift beside the tools a user would otherwise reach for, on archives
# of a few large streams and of many small ones, and prints one table of
# medians and ratios taken in the same run.
#
#   bench/run_benchmark.sh [--smoke] [--build DIR] [--work DIR] [--doc DIR]
#                          [--filesystems "ext4 xfs btrfs tmpfs"]
#                          [--only-filesystems] [--rounds N] [--before DIR]
#
#   --build DIR  where to configure and build a release build (default build-bench)
#   --work DIR   where the archives and the output directories go; one
#                filesystem for both (default: DIR/work under the build)
#   --doc DIR    where benchmark.md and benchmark.svg are written
#                (default doc; with --smoke, the work directory)
#   --smoke      only the smallest workloads of each series, few runs, and a
#                check that a 4 KiB stream costs at most 6 system calls; the
#                by-filesystem section on the work directory's own
#                filesystem only, with nothing mounted
#
# The by-filesystem section mounts a fresh filesystem of each kind named by
#   --filesystems LIST  (default "ext4 xfs btrfs tmpfs"): a sparse loop image
#                under the work directory for each but tmpfs, unmounted and
#                removed at the end, also when the run is interrupted
#   --only-filesystems  runs that section alone and rewrites only its part
#                of benchmark.md (about 18 minutes on 15 cores)
#   --rounds N   its timed rounds, after one warm-up round (default 7; with
#                --smoke, 1)
#   --before DIR times DIR/dsplift, a build of an earlier commit, as one more
#                contender, "before"
# It needs root, loop devices, and mkfs.ext4, mkfs.xfs and mkfs.btrfs
# (Debian's e2fsprogs, xfsprogs and btrfs-progs); a filesystem it cannot
# mount is skipped with the reason, in the table's notes.
#
# Needs cmake, a C++ compiler, hyperfine, GNU time (/usr/bin/time), strace,
# GNU coreutils, util-linux and gnuplot.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build=build-bench
work=
docs=
smoke=0
filesystems="ext4 xfs btrfs tmpfs"
only_filesystems=0
fs_rounds=
before=
usage() {
  echo "usage: $0 [--smoke] [--build DIR] [--work DIR] [--doc DIR] [--filesystems LIST] [--only-filesystems] [--rounds N] [--before DIR]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --doc) docs=$2; shift ;;
    --filesystems) filesystems=$2; shift ;;
    --only-filesystems) only_filesystems=1 ;;
    --rounds) fs_rounds=$2; shift ;;
    --before) before=$2; shift ;;
    *) usage ;;
  esac
  shift
done
if [ -z "$fs_rounds" ]; then
  if [ "$smoke" = 1 ]; then fs_rounds=1; else fs_rounds=7; fi
fi
[[ "$fs_rounds" =~ ^[1-9][0-9]*$ ]] || usage
if [ -n "$before" ]; then
  if [ ! -x "$before/dsplift" ]; then
    echo "$0: no dsplift to run in $before" >&2
    exit 2
  fi
  before=$(cd "$before" && pwd)
fi
work=${work:-$build/work}
if [ -z "$docs" ]; then
  if [ "$smoke" = 1 ]; then docs=$work; else docs=doc; fi
fi

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target dsplift dsplift_in_order make_workload create_files bytewise_copy >/dev/null
mkdir -p "$work" "$docs"
build=$(cd "$build" && pwd)
work=$(cd "$work" && pwd)
dsplift=$build/dsplift
results=$work/results
mkdir -p "$results"

KIB=1024
MIB=$((1024 * KIB))

# name, streams, sample bytes per stream, warm-up runs, timed runs, label.
# The 50,000-stream runs are long: fewer of them keep the whole benchmark
# within minutes.
if [ "$smoke" = 1 ]; then
  workloads="w3-64m 8 $((8 * MIB)) 1 3 W3:_64_MiB_in_8_streams
w3-1k 1000 $((4 * KIB)) 1 3 W3:_1,000_streams_of_4_KiB"
  slow_warmup=1 slow_runs=2 rewrite_runs=3
else
  workloads="w1 8 $((128 * MIB)) 2 10 W1,_W3:_1_GiB_in_8_streams
w2 20000 $((4 * KIB)) 2 10 W2,_W3:_20,000_streams_of_4_KiB
w3-64m 8 $((8 * MIB)) 2 10 W3:_64_MiB_in_8_streams
w3-256m 8 $((32 * MIB)) 2 10 W3:_256_MiB_in_8_streams
w3-1k 1000 $((4 * KIB)) 2 10 W3:_1,000_streams_of_4_KiB
w3-10k 10000 $((4 * KIB)) 2 10 W3:_10,000_streams_of_4_KiB
w3-50k 50000 $((4 * KIB)) 1 5 W3:_50,000_streams_of_4_KiB"
  slow_warmup=1 slow_runs=3 rewrite_runs=3
fi
# Rounds of the per-cores rows.
warmup_cores=1 runs_cores=7
[ "$smoke" = 1 ] && runs_cores=2
# W3's 1 GiB step is W1 itself, and W2 is one more step of W3's stream series.
# Rewriting is where ext4 writes to disk at every close, so its row gets the
# fewest runs.
rewrite_workload=w2
[ "$smoke" = 1 ] && rewrite_workload=w3-1k

median_ms() {  # file of "command,seconds" lines, command name -> median in ms
  awk -F, -v name="$2" '$1 == name { print $2 }' "$1" | sort -g |
    awk '{ t[NR] = $1 } END { if (NR) printf "%.1f", (t[int((NR + 1) / 2)] + t[int(NR / 2) + 1]) / 2 * 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else print "-" }'; }
ms_or_dash() { if [ -n "$1" ]; then echo "$1 ms"; else echo -; fi; }

# Rounds of one hyperfine run of every contender that writes the same
# streams from the same archive, in turn: on a shared machine, load that
# comes and goes then falls on every contender alike, where a block of runs
# of one contender after another would put it all on one of them. The first
# `warmup` rounds are not counted. Each run gets a fresh directory holding only a link
# to the archive, since the tool writes its outputs beside the path it is
# given. The sync leaves no write-back of earlier runs to overlap the timed
# one. `fresh` 0 keeps each contender's outputs from its previous run, so
# every run but the first rewrites files that already exist.
measure() {
  local name=$1 streams=$2 archive=$3 fresh=$4 warmup=$5 runs=$6 times=$7
  shift 7
  local size piece
  size=$(stat -c %s "$archive")
  piece=$(((size + streams - 1) / streams))
  # What one output holds: the DSP header and the stream's samples, $sample
  # being the workload's sample bytes per stream.
  local file_size=$((96 + sample))
  local -a names=(dsplift cp split create-only create-write unnamed-link per-byte)
  local -a commands=(
    "cd OUT && exec $dsplift $name.sfx >/dev/null"
    "cp $archive OUT/copy.sfx"
    "split -b $piece -a 6 $archive OUT/part"
    "$build/bench/create_files OUT/$name $streams"
    "$build/bench/create_files OUT/$name $streams $file_size"
    "$build/bench/create_files OUT/$name $streams $file_size unnamed"
    "$build/bench/bytewise_copy $archive OUT/$name"
  )
  local -a args=()
  local i with_link_only=0
  for i in "$@"; do
    if [ "$i" = link-only ]; then
      with_link_only=1
      continue
    fi
    # Fresh runs share one directory, so each prepare also removes what the
    # run before wrote, and the sync has none of it to write to disk.
    local out=$work/out-$name
    local prepare="rm -rf $out && mkdir $out && ln -s $archive $out/$name.sfx && sync"
    if [ "$fresh" = 0 ]; then
      out=$work/out-$name-${names[$i]}
      prepare="mkdir -p $out && ln -sf $archive $out/$name.sfx"
      rm -rf "$out"
    fi
    args+=(--prepare "$prepare" -n "${names[$i]}" "${commands[$i]//OUT/$out}")
  done
  : >"$times"
  local round
  for ((round = 0; round < warmup + runs; round++)); do
    hyperfine --style none --runs 1 --export-csv "$times.round" "${args[@]}" >/dev/null
    if [ "$round" -ge "$warmup" ]; then awk -F, 'NR > 1 { print $1 "," $2 }' "$times.round" >>"$times"; fi
    if [ "$with_link_only" = 1 ]; then
      link_only "$name" "$streams" "$work/out-$name" "" >"$times.round"
      if [ "$round" -ge "$warmup" ]; then echo "link-only,$(cat "$times.round")" >>"$times"; fi
    fi
  done
  rm -f "$times.round"
  rm -rf "$work/out-$name"
  for i in "$@"; do [ "$i" = link-only ] || rm -rf "$work/out-$name-${names[$i]}"; done
}

# The seconds of the link-only floor in a fresh OUT: one thread that only
# links, in order, files already written without names. It is timed by the
# program itself, since writing the files first is not part of it, and runs
# after each round's other contenders. PIN holds it to cores, or is empty.
link_only() {
  local name=$1 streams=$2 out=$3 pin=$4
  rm -rf "$out" && mkdir "$out" && ln -s "$work/$name.sfx" "$out/$name.sfx" && sync
  $pin "$build/bench/create_files" "$out/$name" "$streams" $((96 + sample)) link-only
}

# Peak resident memory in KiB and the system calls of one run of the tool.
probe_tool() {
  local name=$1 archive=$2 out=$work/out-$name-probe
  rm -rf "$out" && mkdir "$out" && ln -s "$archive" "$out/$name.sfx"
  (cd "$out" && /usr/bin/time -f %M -o "$results/$name.rss" "$dsplift" "$name.sfx" >/dev/null)
  rm -rf "$out" && mkdir "$out" && ln -s "$archive" "$out/$name.sfx"
  (cd "$out" && strace -f -c -o "$results/$name.strace" "$dsplift" "$name.sfx" >/dev/null)
  rm -rf "$out"
}

started=$SECONDS
note() { echo "::: $1 ($((SECONDS - started)) s in)" >&2; }

# Writes the archive NAME of STREAMS streams of SAMPLE bytes each into the
# work directory, unless the one there already has that shape.
ensure_archive() {
  local name=$1 streams=$2 sample=$3 label=$4 archive=$work/$1.sfx
  if [ ! -f "$archive" ] || [ "$(cat "$archive.made" 2>/dev/null)" != "$streams $sample" ]; then
    note "writing $label"
    "$build/bench/make_workload" "$archive" "$streams" "$sample"
    echo "$streams $sample" >"$archive.made"
  fi
}

# By filesystem: whether writing ahead pays depends on the filesystem the
# outputs go to, so the default build meets the build that writes in order,
# the create + write floor and link only on a fresh filesystem of each kind.
# The archives stay on the work directory, in the page cache; only the
# output directories are on the filesystem under test.
#
# name, streams, sample bytes per stream, fresh (0: over the contender's
# own outputs of its previous round), rounds for each of --rounds, label.
# The small archive has the shape of demo/demo.sfx, three streams of 36,576
# sample bytes; its runs take a few milliseconds, near hyperfine's
# correction for the shell, so it gets more rounds, which cost little.
if [ "$smoke" = 1 ]; then
  fs_workloads="small 3 36576 1 5 Small:_3_streams_of_36,576_bytes
w3-1k 1000 $((4 * KIB)) 1 1 W2,_tiny:_1,000_streams_of_4_KiB
w3-1k 1000 $((4 * KIB)) 0 1 W2,_tiny,_over_its_earlier_files"
else
  fs_workloads="small 3 36576 1 5 Small:_3_streams_of_36,576_bytes
w2 20000 $((4 * KIB)) 1 1 W2:_20,000_streams_of_4_KiB
w2 20000 $((4 * KIB)) 0 1 W2_over_its_earlier_files
w1 8 $((128 * MIB)) 1 1 W1:_1_GiB_in_8_streams"
fi
# Room for W1's gigabyte and for the earlier files of W2 of every contender.
fs_size=3G
fs_mounted=()
fs_images=()

unmount_filesystems() {
  local dir
  for dir in "${fs_mounted[@]}"; do
    umount "$dir" 2>/dev/null || umount -l "$dir" || echo "$0: could not unmount $dir" >&2
    rmdir "$dir" 2>/dev/null || true
  done
  fs_mounted=()
  if [ ${#fs_images[@]} -gt 0 ]; then rm -f "${fs_images[@]}"; fi
  fs_images=()
}
# An interrupted run exits, and leaving unmounts.
trap unmount_filesystems EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Mounts a fresh filesystem of type FS at DIR; where the machine does not
# allow it, says why in $why and fails. ext4 initialises its inode tables
# and journal at mkfs, not in the background of the runs that follow.
mount_fresh() {
  local fs=$1 dir=$2 image=$work/fs-$1.img said
  why=
  if [ "$(id -u)" != 0 ]; then
    why="mounting needs root"
    return 1
  fi
  if [ "$fs" != tmpfs ]; then
    if ! command -v "mkfs.$fs" >/dev/null; then
      why="no mkfs.$fs"
      return 1
    fi
    if [ ! -e /dev/loop-control ]; then
      why="no loop devices (/dev/loop-control)"
      return 1
    fi
  fi
  mkdir -p "$dir"
  if [ "$fs" = tmpfs ]; then
    said=$(mount -t tmpfs -o size=$fs_size tmpfs "$dir" 2>&1) || { why="mount: $said"; rmdir "$dir"; return 1; }
  else
    rm -f "$image"
    fs_images+=("$image")
    said=$(truncate -s $fs_size "$image" 2>&1) || { why="truncate: $said"; rmdir "$dir"; return 1; }
    case "$fs" in
      ext4) said=$(mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$image" 2>&1 >/dev/null) ;;
      *) said=$("mkfs.$fs" -q -f "$image" 2>&1 >/dev/null) ;;
    esac || { why="mkfs.$fs: $said"; rmdir "$dir"; return 1; }
    said=$(mount -o loop "$image" "$dir" 2>&1) || { why="mount -o loop: $said"; rmdir "$dir"; return 1; }
  fi
  fs_mounted+=("$dir")
}

# ROUNDS rounds of every contender on one workload in DIR, each held to the
# first CORES cores, as measure() takes them: one hyperfine run of each in
# turn a round, link only after them, and one more round first, a warm-up.
# Each round starts with the next contender: on the small archive the first
# of two runs of the same binary took 1.03x the second (the median of 30
# rounds), which a fixed order would put on one contender. Lines of TIMES are "contender,seconds,round".
# hyperfine's warnings on runs of a few milliseconds are shown only if it
# fails.
measure_on() {
  local name=$1 streams=$2 sample=$3 fresh=$4 rounds=$5 cores=$6 dir=$7 times=$8
  local archive=$work/$name.sfx pin="taskset -c 0-$(($6 - 1))"
  local -a names=(dsplift in-order create-write)
  local -a commands=(
    "cd OUT && exec $pin $dsplift $name.sfx >/dev/null"
    "cd OUT && exec $pin $build/tests/dsplift_in_order $name.sfx >/dev/null"
    "$pin $build/bench/create_files OUT/$name $streams $((96 + sample))"
  )
  if [ -n "$before" ]; then
    names+=(before)
    commands+=("cd OUT && exec $pin $before/dsplift $name.sfx >/dev/null")
  fi
  local -a args=() prepares=()
  local i k out round only
  for i in "${!names[@]}"; do
    out=$dir/out-$name
    prepares[i]="rm -rf $out && mkdir $out && ln -s $archive $out/$name.sfx && sync"
    if [ "$fresh" = 0 ]; then
      out=$dir/out-$name-${names[$i]}
      prepares[i]="mkdir -p $out && ln -sf $archive $out/$name.sfx && sync"
      rm -rf "$out"
    fi
    commands[i]=${commands[$i]//OUT/$out}
  done
  : >"$times"
  for ((round = 0; round <= rounds; round++)); do
    args=()
    for ((k = 0; k < ${#names[@]}; k++)); do
      i=$(((round + k) % ${#names[@]}))
      args+=(--prepare "${prepares[$i]}" -n "${names[$i]}" "${commands[$i]}")
    done
    if ! hyperfine --style none --runs 1 --export-csv "$times.round" "${args[@]}" >/dev/null 2>"$times.log"; then
      cat "$times.log" >&2
      exit 1
    fi
    if [ "$round" -gt 0 ]; then awk -F, -v r="$round" 'NR > 1 { print $1 "," $2 "," r }' "$times.round" >>"$times"; fi
    if [ "$streams" -gt 8 ]; then
      only=$(link_only "$name" "$streams" "$dir/out-$name-link" "$pin")
      if [ "$round" -gt 0 ]; then echo "link-only,$only,$round" >>"$times"; fi
    fi
  done
  rm -f "$times.round" "$times.log"
  rm -rf "$dir/out-$name" "$dir/out-$name-link"
  for i in "${names[@]}"; do rm -rf "$dir/out-$name-$i"; done
}

# The least and the greatest of A's time over B's in the same round: how
# far the rounds' load moves the ratio of the medians.
round_range() {
  awk -F, -v a="$2" -v b="$3" '
    $1 == a { x[$3] = $2 } $1 == b { y[$3] = $2 }
    END {
      for (r in x) if ((r in y) && y[r] > 0) {
        q = x[r] / y[r]
        if (!n++ || q < low) low = q
        if (n == 1 || q > high) high = q
      }
      if (n) printf "%.2f–%.2f", low, high; else print "-"
    }' "$1"
}

# Writes the section "## By filesystem" of benchmark.md to $results/filesystems.md.
by_filesystem() {
  local section_started=$SECONDS load_start load_end fs dir label cores name streams sample fresh factor
  local all_cores core_counts commit skipped=$results/filesystems-skipped.md rows=$results/filesystems-rows.md
  local t seq f lo bt times
  load_start=$(cut -d' ' -f1-3 /proc/loadavg)
  all_cores=$(nproc)
  core_counts=$(printf '%s\n' 2 4 "$all_cores" | awk -v all="$all_cores" '$1 <= all' | sort -n | uniq)
  if [ "$all_cores" -lt 2 ]; then core_counts=1; fi
  while read -r name streams sample fresh factor label; do
    ensure_archive "$name" "$streams" "$sample" "${label//_/ }"
  done <<<"$fs_workloads"
  : >"$rows"
  : >"$skipped"
  local fs_list=$filesystems
  [ "$smoke" = 1 ] && fs_list=work
  for fs in $fs_list; do
    if [ "$fs" = work ]; then
      dir=$work/fs-work
      mkdir -p "$dir"
      label="$(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work") (the work directory's)"
    else
      dir=$work/fs-$fs
      note "mounting a fresh $fs"
      if ! mount_fresh "$fs" "$dir"; then
        echo "$0: skipping $fs: $why" >&2
        echo "- $fs: not measured, $why." >>"$skipped"
        continue
      fi
      label=$fs
    fi
    for cores in $core_counts; do
      while read -r name streams sample fresh factor label_w; do
        label_w=${label_w//_/ }
        note "$label, $label_w, on $cores cores"
        times=$results/fs-$fs-$name-$fresh-$cores.times
        measure_on "$name" "$streams" "$sample" "$fresh" $((factor * fs_rounds)) "$cores" "$dir" "$times"
        t=$(median_ms "$times" dsplift)
        seq=$(median_ms "$times" in-order)
        f=$(median_ms "$times" create-write)
        lo=$(median_ms "$times" link-only)
        bt=$(median_ms "$times" before)
        {
          printf '| %s | %s | %s | %s + 1 | %s ms | %s ms |' "$label" "$label_w" "$cores" $((factor * fs_rounds)) "$t" "$seq"
          [ -n "$before" ] && printf ' %s ms |' "$bt"
          printf ' %s ms | %s | %s | %s | %s |' "$f" "$(ms_or_dash "$lo")" "$(ratio "$t" "$seq")" "$(round_range "$times" dsplift in-order)" "$(ratio "$t" "$lo")"
          [ -n "$before" ] && printf ' %s | %s |' "$(ratio "$t" "$bt")" "$(round_range "$times" dsplift before)"
          echo
        } >>"$rows"
      done <<<"$fs_workloads"
    done
    if [ "$fs" = work ]; then rm -rf "$dir"; else unmount_filesystems; fi
  done
  load_end=$(cut -d' ' -f1-3 /proc/loadavg)
  # Only the repository's own commit: a source tree copied without its
  # history may sit inside another repository.
  commit=unknown
  if [ "$(git -C "$repo" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$repo" && pwd -P)" ]; then
    commit=$(git -C "$repo" rev-parse --short HEAD)
    git -C "$repo" diff --quiet HEAD || commit="$commit with changes"
  fi
  local head="| Filesystem | Workload | Cores | Runs | dsplift | in order |" rule="|---|---|---:|---:|---:|---:|"
  [ -n "$before" ] && head="$head before |" rule="$rule---:|"
  head="$head create + write | link only | dsplift ÷ in order | each round | dsplift ÷ link only |" rule="$rule---:|---:|---:|---:|---:|"
  [ -n "$before" ] && head="$head dsplift ÷ before | each round |" rule="$rule---:|---:|"
  {
    echo "## By filesystem"
    echo
    echo "Linux $(uname -r), $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $all_cores cores; load average (1, 5 and 15 minutes) $load_start at the start of this section and $load_end at its end, which took about $(((SECONDS - section_started + 30) / 60)) min. dsplift built from commit $commit${before:+, before from $(basename "$before")}."
    echo
    echo "Medians of the timed rounds, which follow one warm-up round (Runs: timed + warm-up); in each round every contender runs once, in turn, each round starting with the next one, held to the first N cores with taskset, into a fresh directory on the filesystem under test holding only a link to the archive, which stays on the work directory's filesystem, in the page cache. Over its earlier files, each contender's directory keeps its outputs of the round before."
    echo
    echo "$head"
    echo "$rule"
    cat "$rows"
    echo
    if [ "$smoke" = 1 ]; then
      echo "- The smoke run's: the work directory's own filesystem, nothing mounted."
    else
      echo "- ext4, XFS and Btrfs are each made afresh with mkfs's defaults (but ext4's inode tables and journal, written at mkfs, not in the background of the runs) on a sparse loop image of ${fs_size/G/ GiB} on the work directory's filesystem and mounted with -o loop; tmpfs is mounted with size=${fs_size/G/ GiB}."
    fi
    echo "- In order is the tool built to write every stream in turn (tests/dsplift_in_order); create + write is bench/create_files writing each file's bytes in one call, the floor for one thread; link only is one thread that only links files already written without names, in order, timed by bench/create_files itself and always into an empty directory (for the workloads of many streams): the least any design that names on one thread in order can take.${before:+ Before is the dsplift of --before, the tool as it was.}"
    echo "- Each round: the least and the greatest of the ratio of the two times taken in the same round, the spread the load of the machine gives the ratio of the medians."
    cat "$skipped"
  } >"$results/filesystems.md"
  rm -f "$rows" "$skipped"
}

# The parts of the benchmark.md there is: "top", the generated text before
# its first heading, without the blank lines at its end, or "kept", the
# sections from that heading on but the generated "By filesystem": the
# measurements of prototypes, written by hand, and the Windows rows, which
# are run_windows_benchmark.sh's.
doc_part() {
  [ -f "$docs/benchmark.md" ] || return 0
  awk -v part="$1" '
    /^## / { headed = 1; kept = $0 != "## By filesystem" }
    part == "top" && !headed { if ($0 == "") blank++; else { for (; blank > 0; blank--) print ""; print } }
    part == "kept" && headed && kept' "$docs/benchmark.md"
}

if [ "$only_filesystems" = 1 ]; then
  by_filesystem
  doc_part top >"$results/top.md"
  doc_part kept >"$results/kept-sections.md"
  {
    if [ -s "$results/top.md" ]; then
      cat "$results/top.md"
      echo
    fi
    cat "$results/filesystems.md"
    if [ -s "$results/kept-sections.md" ]; then
      echo
      cat "$results/kept-sections.md"
    fi
  } >"$docs/benchmark.md"
  echo
  cat "$results/filesystems.md"
  echo
  echo "table: $docs/benchmark.md  ($((SECONDS - started)) s)"
  exit 0
fi

table=$results/table.md
{
  echo "| Workload | Runs | dsplift | cp | split -b | create only | create + write | unnamed + link | link only | per-byte | dsplift ÷ cp | dsplift ÷ split | dsplift ÷ create only | dsplift ÷ create + write | dsplift ÷ link only | unnamed + link ÷ create + write | link only ÷ create + write | per-byte ÷ cp | dsplift cost | Peak RSS | System calls per stream |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
} >"$table"
: >"$results/bytes.dat"
: >"$results/streams.dat"
syscall_check=ok

while read -r name streams sample warmup runs label; do
  label=${label//_/ }
  archive=$work/$name.sfx
  ensure_archive "$name" "$streams" "$sample" "$label"
  note "$label"
  # Linking alone is the naming thread's floor where there are many names;
  # for a few large streams it is nothing beside the copy.
  link_contender=
  [ "$streams" -gt 8 ] && link_contender=link-only
  measure "$name" "$streams" "$archive" 1 "$warmup" "$runs" "$results/$name.times" 0 1 2 3 4 5 $link_contender
  measure "$name" "$streams" "$archive" 1 "$slow_warmup" "$slow_runs" "$results/$name-slow.times" 6
  probe_tool "$name" "$archive"

  tool=$(median_ms "$results/$name.times" dsplift)
  cp_ms=$(median_ms "$results/$name.times" cp)
  split_ms=$(median_ms "$results/$name.times" split)
  floor_ms=$(median_ms "$results/$name.times" create-only)
  write_ms=$(median_ms "$results/$name.times" create-write)
  link_ms=$(median_ms "$results/$name.times" unnamed-link)
  only_ms=$(median_ms "$results/$name.times" link-only)
  byte_ms=$(median_ms "$results/$name-slow.times" per-byte)
  rss=$(awk '{ printf "%.2f MiB", $1 / 1024 }' "$results/$name.rss")
  # Hand-overs between the run and its workers (futex) are left out: what is
  # counted is the work on files.
  calls=$(awk '$NF == "total" { total = $4 } $NF == "futex" { futex = $4 } END { print total - futex }' "$results/$name.strace")
  per_stream=$(awk -v c="$calls" -v n="$streams" 'BEGIN { printf "%.2f", c / n }')
  total_mib=$(awk -v n="$streams" -v s="$sample" 'BEGIN { printf "%.0f", n * s / 1048576 }')
  if [ "$streams" -gt 8 ]; then
    cost=$(awk -v t="$tool" -v n="$streams" 'BEGIN { printf "%.1f µs/stream", t * 1000 / n }')
    echo "$streams $tool $cp_ms $split_ms $floor_ms" >>"$results/streams.dat"
    if awk -v p="$per_stream" 'BEGIN { exit !(p > 6) }'; then syscall_check="failed: $per_stream on $label"; fi
  else
    cost=$(awk -v t="$tool" -v m="$total_mib" 'BEGIN { printf "%.0f ms/GiB", t * 1024 / m }')
    echo "$total_mib $tool $cp_ms $split_ms $floor_ms" >>"$results/bytes.dat"
  fi
  echo "| $label | $runs + $warmup | $tool ms | $cp_ms ms | $split_ms ms | $floor_ms ms | $write_ms ms | $link_ms ms | $(ms_or_dash "$only_ms") | $byte_ms ms | $(ratio "$tool" "$cp_ms") | $(ratio "$tool" "$split_ms") | $(ratio "$tool" "$floor_ms") | $(ratio "$tool" "$write_ms") | $(ratio "$tool" "$only_ms") | $(ratio "$link_ms" "$write_ms") | $(ratio "$only_ms" "$write_ms") | $(ratio "$byte_ms" "$cp_ms") | $cost | $rss | $per_stream |" >>"$table"

  if [ "$name" = "$rewrite_workload" ]; then
    note "$label, rewriting the files of the previous run"
    measure "$name" "$streams" "$archive" 0 1 "$rewrite_runs" "$results/$name-rewrite.times" 0 1 2 3 4
    rw_tool=$(median_ms "$results/$name-rewrite.times" dsplift)
    rw_cp=$(median_ms "$results/$name-rewrite.times" cp)
    rw_split=$(median_ms "$results/$name-rewrite.times" split)
    rw_floor=$(median_ms "$results/$name-rewrite.times" create-only)
    rw_write=$(median_ms "$results/$name-rewrite.times" create-write)
    echo "| $label, files already there | $rewrite_runs + 1 | $rw_tool ms | $rw_cp ms | $rw_split ms | $rw_floor ms | $rw_write ms | - | - | - | $(ratio "$rw_tool" "$rw_cp") | $(ratio "$rw_tool" "$rw_split") | $(ratio "$rw_tool" "$rw_floor") | $(ratio "$rw_tool" "$rw_write") | - | - | - | - | $(ratio "$rw_tool" "$tool")x the time into an empty directory | - | - |" >>"$table"
  fi
done <<<"$workloads"

# The cores: W1 and W2 again with the process held to the first N cores, N
# from 1 to all, against the same contenders held alike, and the tool built
# to run in order. Workers are the tool's own choice for that many cores.
cores_table=$results/cores.md
{
  echo "| Workload | Cores | Runs | dsplift | in order | cp | split -b | create + write | link only | dsplift ÷ in order | dsplift ÷ cp | dsplift ÷ split | dsplift ÷ create + write | dsplift ÷ link only | link only ÷ create + write | Peak RSS |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
} >"$cores_table"
all_cores=$(nproc)
core_counts=$(printf '%s\n' 1 2 4 8 "$all_cores" | awk -v all="$all_cores" '$1 <= all' | sort -n | uniq)
if [ "$smoke" = 1 ]; then
  cores_workloads="w3-64m w3-1k"
else
  cores_workloads="w1 w2"
fi
for name in $cores_workloads; do
  read -r streams sample <"$work/$name.sfx.made"
  label=$(awk -v n="$name" '$1 == n { print $6 }' <<<"$workloads")
  label=${label//_/ }
  archive=$work/$name.sfx
  : >"$results/$name-cores.dat"
  for cores in $core_counts; do
    note "$label on $cores cores"
    pin="taskset -c 0-$((cores - 1))"
    piece=$(((streams * (sample + 96) + 4096 + streams - 1) / streams))
    out=$work/out-$name-cores
    : >"$results/$name-cores-$cores.times"
    for ((round = 0; round < warmup_cores + runs_cores; round++)); do
      hyperfine --style none --runs 1 --export-csv "$results/round.csv" \
        --prepare "rm -rf $out && mkdir $out && ln -s $archive $out/$name.sfx && sync" \
        -n dsplift "cd $out && exec $pin $dsplift $name.sfx >/dev/null" \
        -n in-order "cd $out && exec $pin $build/tests/dsplift_in_order $name.sfx >/dev/null" \
        -n cp "$pin cp $archive $out/copy.sfx" \
        -n split "$pin split -b $piece -a 6 $archive $out/part" \
        -n create-write "$pin $build/bench/create_files $out/$name $streams $((96 + sample))" >/dev/null
      if [ "$round" -ge "$warmup_cores" ]; then awk -F, 'NR > 1 { print $1 "," $2 }' "$results/round.csv" >>"$results/$name-cores-$cores.times"; fi
      if [ "$streams" -gt 8 ]; then
        only=$(link_only "$name" "$streams" "$out" "$pin")
        if [ "$round" -ge "$warmup_cores" ]; then echo "link-only,$only" >>"$results/$name-cores-$cores.times"; fi
      fi
    done
    rm -rf "$out" && mkdir "$out" && ln -s "$archive" "$out/$name.sfx"
    (cd "$out" && $pin /usr/bin/time -f %M -o "$results/$name-cores-$cores.rss" "$dsplift" "$name.sfx" >/dev/null)
    rm -rf "$out"
    t=$(median_ms "$results/$name-cores-$cores.times" dsplift)
    seq_ms=$(median_ms "$results/$name-cores-$cores.times" in-order)
    c=$(median_ms "$results/$name-cores-$cores.times" cp)
    sp=$(median_ms "$results/$name-cores-$cores.times" split)
    f=$(median_ms "$results/$name-cores-$cores.times" create-write)
    lo=$(median_ms "$results/$name-cores-$cores.times" link-only)
    rss=$(awk '{ printf "%.2f MiB", $1 / 1024 }' "$results/$name-cores-$cores.rss")
    echo "| $label | $cores | $runs_cores + $warmup_cores | $t ms | $seq_ms ms | $c ms | $sp ms | $f ms | $(ms_or_dash "$lo") | $(ratio "$t" "$seq_ms") | $(ratio "$t" "$c") | $(ratio "$t" "$sp") | $(ratio "$t" "$f") | $(ratio "$t" "$lo") | $(ratio "$lo" "$f") | $rss |" >>"$cores_table"
    echo "$cores $t $seq_ms $c $sp $f ${lo:--}" >>"$results/$name-cores.dat"
  done
done
rm -f "$results/round.csv"

sort -n -o "$results/bytes.dat" "$results/bytes.dat"
sort -n -o "$results/streams.dat" "$results/streams.dat"

# Least squares through each series for the slope, and the cost per unit
# at each step: linear growth keeps the latter flat.
fit() {
  awk -v unit="$2" -v scale="$3" '
    { x[NR] = $1; y[NR] = $2; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2
      c = $2 / $1 * scale; if (NR == 1 || c < low) low = c; if (NR == 1 || c > high) high = c }
    END {
      n = NR
      if (n < 2) { printf "%.1f %s (one step only)\n", low, unit; exit }
      b = (n * sxy - sx * sy) / (n * sxx - sx * sx)
      printf "slope %.1f %s; each step between %.1f and %.1f %s\n", b * scale, unit, low, high, unit
    }' "$1"
}
# How near the many small streams come to naming on one thread alone, on
# 8 cores and more, where writing is no longer what holds the run back.
read -r bytes_cores streams_cores <<<"$cores_workloads"
streams_label=$(awk -v n="$streams_cores" '$1 == n { print $6 }' <<<"$workloads")
naming=$(awk '$1 >= 8 && $7 != "-" {
    printf "%son %s cores dsplift takes %.2fx create + write and %.2fx link only, which is itself %.2fx create + write", sep, $1, $2 / $6, $2 / $7, $7 / $6
    sep = "; " }' "$results/$streams_cores-cores.dat")
bytes_fit=$(fit "$results/bytes.dat" "ms per GiB" 1024)
streams_fit=$(fit "$results/streams.dat" "µs per stream" 1000)

by_filesystem

# What follows the Linux tables and the by-filesystem section is kept as it is.
kept_sections=$results/kept-sections.md
doc_part kept >"$kept_sections"

machine="$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores, Linux $(uname -r), $(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")"
{
  echo "Medians of the timed runs that follow the warm-up runs (the per-byte loop: $slow_runs after $slow_warmup), each run into a fresh directory on the archive's filesystem holding only a link to the archive, with the archive in the page cache. $machine. The whole run of bench/run_benchmark.sh took about $(((SECONDS - started + 30) / 60)) min."
  echo
  cat "$table"
  echo
  echo "By cores (the process and every contender held to the first N cores with taskset; in order is the tool built to write every stream in turn, which it does on one core):"
  echo
  cat "$cores_table"
  echo
  echo "- Time against bytes (8 streams): $bytes_fit."
  echo "- Time against streams (4 KiB each): $streams_fit."
  if [ -n "$naming" ]; then
    echo "- Naming on one thread, ${streams_label//_/ }: $naming."
  fi
  echo "- split -b cuts the archive into pieces of its size divided by the stream count; the create-only floor creates and closes as many empty files; create + write also writes each file's bytes in one call, the floor for one thread; unnamed + link writes each into a file without a name and then links it under its name, which is how dsplift keeps an output only once complete; link only is one thread that does nothing but link, in order, files already written without names (timed by bench/create_files itself, the writing and the start of the process left out; run after each round's other contenders, for the workloads of many streams): the least any design that names on one thread in order can take; the per-byte loop copies each stream with getc and putc through default stdio buffers."
  echo "- Peak RSS is GNU time's maximum resident set size; system calls per stream are every call strace -c -f counts in a whole run, start-up included, but the futex calls that hand streams between threads, divided by the stream count."
  echo
  cat "$results/filesystems.md"
  if [ -s "$kept_sections" ]; then
    echo
    cat "$kept_sections"
  fi
} >"$docs/benchmark.md"

gnuplot <<EOF
set terminal svg size 1100,900 dynamic font "sans,12"
set output "$docs/benchmark.svg"
set datafile missing "-"
set multiplot layout 2,2 title "Median time of one run (per-byte loop off the scale, see the table)"
set key top left
set grid
set ylabel "milliseconds"
set style data linespoints
set xlabel "sample data in 8 streams, MiB"
plot "$results/bytes.dat" using 1:2 title "dsplift" lw 2, "" using 1:3 title "cp", "" using 1:4 title "split -b", "" using 1:5 title "create only"
set xlabel "streams of 4 KiB"
set xtics 10000
plot "$results/streams.dat" using 1:2 title "dsplift" lw 2, "" using 1:3 title "cp", "" using 1:4 title "split -b", "" using 1:5 title "create only"
set xtics autofreq
set logscale x 2
set xlabel "cores, $bytes_cores"
plot "$results/$bytes_cores-cores.dat" using 1:2 title "dsplift" lw 2, "" using 1:3 title "in order", "" using 1:4 title "cp", "" using 1:5 title "split -b", "" using 1:6 title "create + write"
set xlabel "cores, $streams_cores"
plot "$results/$streams_cores-cores.dat" using 1:2 title "dsplift" lw 2, "" using 1:3 title "in order", "" using 1:4 title "cp", "" using 1:5 title "split -b", "" using 1:6 title "create + write", "" using 1:7 title "link only"
unset multiplot
EOF

echo
cat "$docs/benchmark.md"
echo
echo "table: $docs/benchmark.md  plot: $docs/benchmark.svg  ($((SECONDS - started)) s)"
if [ "$syscall_check" != ok ]; then
  echo "more than 6 system calls per 4 KiB stream: $syscall_check" >&2
  exit 1
fi
