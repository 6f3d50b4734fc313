#!/usr/bin/env bash
# full_filesystems.sh IN_ORDER AHEAD MAKE_WORKLOAD
#
# The same archive ends at the same stream, with the same message, however
# it is run, on a disk that fills up part-way, whatever the filesystem does
# with the room of the files a run drops or replaces: XFS, for one, frees a
# deleted file's blocks in the background, after the last close has
# returned, and ext4 keeps room aside for the files each core allocated
# lately. Each filesystem is made afresh on a loop image for every run,
# filled by the same filler to the same room and mounted again, and both
# builds run the same archive into it; every run's status, listing and the
# files it leaves (names and bytes) must be one and the same.
#
# Two scenes: an empty folder, on XFS, ext4 (with a journal and without),
# btrfs and tmpfs; and, on XFS (xfs-earlier), a folder where every second
# name holds a smaller file of an earlier run, so that the room a run in
# order frees comes back while it writes. There the run in order goes once
# more under CPU load.
#
# DSPLIFT_FULL_TYPES and DSPLIFT_FULL_ROUNDS choose the filesystems and the
# runs of each build on each, for a longer look at one of them.
#
# It needs root, loop devices and the filesystems' tools (Debian: xfsprogs,
# btrfs-progs, e2fsprogs); without them it says so and exits 77, which CTest
# reports as skipped, except where CI is set (as the top CMakeLists.txt
# reads it): CI installs them all, so there the case fails instead, with
# the reason.
set -euo pipefail

in_order="$(realpath "$1")" ahead="$(realpath "$2")" make_workload="$3"
# Runs of each build on each filesystem: a run that ends elsewhere did so
# only some of the time.
rounds="${DSPLIFT_FULL_ROUNDS:-8}"

skip() {
  if [[ -n "${CI+set}" ]]; then
    echo "cannot run, and CI runs every case: $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "making and mounting filesystems takes root"
[[ -e /dev/loop-control ]] || skip "no loop devices"
for tool in losetup mkfs.xfs mkfs.ext4 mkfs.btrfs mount umount mountpoint sha256sum; do
  command -v "${tool}" >/dev/null || skip "no ${tool}"
done
for type in xfs ext4 btrfs tmpfs; do
  grep -qw "${type}" /proc/filesystems || skip "the kernel has no ${type}"
done

scratch="$(mktemp -d)"
disk="${scratch}/disk"
loop=""
cleanup() {
  if mountpoint -q "${disk}"; then umount "${disk}" || umount -l "${disk}"; fi
  if [[ -n "${loop}" ]]; then losetup -d "${loop}"; fi
  rm -rf "${scratch}"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
mkdir "${disk}"
# Root in a container may still be refused loop devices and mounts.
truncate -s 1M "${scratch}/image"
loop="$(losetup --find --show "${scratch}/image" 2>/dev/null)" || skip "no loop device can be attached here"
losetup -d "${loop}"
loop=""
mount -t tmpfs -o size=1M tmpfs "${disk}" 2>/dev/null || skip "no filesystem can be mounted here"
umount "${disk}"

# 3,000 streams of 32 KiB, about 98 MB of outputs, of which the room left
# takes some 60 %: the disk fills up near stream 1,700 to 2,300, as the
# filesystem goes. With an earlier file of 16 KiB at every second name and
# 30 MiB left, it fills up near stream 2,170 on XFS.
"${make_workload}" "${scratch}/a.sfx" 3000 32768
image_size=$((300 << 20))

# mount_fresh TYPE: a new, empty filesystem of TYPE mounted at ${disk}.
mount_fresh() {
  case "$1" in
    tmpfs)
      mount -t tmpfs -o "size=${image_size}" tmpfs "${disk}"
      return
      ;;
  esac
  rm -f "${scratch}/image"
  truncate -s "${image_size}" "${scratch}/image"
  loop="$(losetup --find --show "${scratch}/image")"
  case "$1" in
    xfs) make_filesystem() { mkfs.xfs -q -f "${loop}"; } ;;
    ext4) make_filesystem() { mkfs.ext4 -q -F "${loop}"; } ;;
    ext4-nojournal) make_filesystem() { mkfs.ext4 -q -F -O ^has_journal "${loop}"; } ;;
    btrfs) make_filesystem() { mkfs.btrfs -q -f "${loop}" >/dev/null; } ;;
  esac
  # The device of a filesystem just unmounted may still be held for a moment,
  # which an exclusive open such as mkfs's is refused.
  local attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    make_filesystem 2>"${scratch}/mkfs.err" && break
    [[ ${attempt} -lt 10 ]] || {
      cat "${scratch}/mkfs.err"
      return 1
    }
    sleep 0.2
  done
  mount "${loop}" "${disk}"
}

unmount() {
  umount "${disk}"
  if [[ -n "${loop}" ]]; then
    losetup -d "${loop}"
    loop=""
  fi
}

# put_earlier_files: a file of 16 KiB, as an earlier run's, at every second
# output name of the archive.
put_earlier_files() {
  local i name
  for ((i = 0; i < 3000; i += 2)); do
    printf -v name 'a%03d.dsp' "${i}"
    printf '%*s' 16384 '' >"${disk}/w/${name}"
  done
}

# run_loaded BUILD: BUILD run with every core kept busy meanwhile.
run_loaded() {
  local busy=() i status=0
  for ((i = 0; i < $(nproc); ++i)); do
    (while :; do :; done) &
    busy+=($!)
  done
  "$@" || status=$?
  kill "${busy[@]}"
  wait "${busy[@]}" 2>/dev/null || true
  return "${status}"
}

# run_on TYPE BUILD NAME [loaded]: BUILD run on a fresh TYPE (xfs-earlier: XFS
# with earlier files), filled by a filler written in full and mounted again,
# as a disk that has been in use is; its status, listing and files go to
# ${scratch}/NAME.
run_on() {
  local type="$1" build="$2" result="${scratch}/$3" room=$((60 << 20)) run=()
  [[ "${4:-}" == loaded ]] && run=(run_loaded)
  mount_fresh "${type%-earlier}"
  mkdir "${disk}/w"
  ln -s "${scratch}/a.sfx" "${disk}/w/a.sfx"
  if [[ "${type}" == *-earlier ]]; then
    put_earlier_files
    room=$((30 << 20))
  fi
  local available
  available="$(df --output=avail -B1 "${disk}" | tail -n 1)"
  dd if=/dev/zero of="${disk}/filler" bs=1M count=$(((available - room) >> 20)) status=none
  if [[ "${type}" != tmpfs ]]; then
    umount "${disk}"
    mount "${loop}" "${disk}"
  fi
  local status=0
  (cd "${disk}" && "${run[@]}" "${build}" w/a.sfx >"${result}.out" 2>"${result}.err") || status=$?
  echo "${status}" >"${result}.status"
  (cd "${disk}/w" && find . -mindepth 1 -printf '%P %y\n' | sort && find . -type f -print0 | sort -z |
    xargs -0r sha256sum) >"${result}.files"
  unmount
}

# outcome NAME: one word for everything a run left, and the run kept under
# it in ${scratch}/outcomes.
outcome() {
  local word
  word="$(cat "${scratch}/$1".{status,out,err,files} | sha256sum | cut -c 1-16)"
  mkdir -p "${scratch}/outcomes"
  for part in status out err files; do cp "${scratch}/$1.${part}" "${scratch}/outcomes/${word}.${part}"; done
  echo "${word} $(tail -n 1 "${scratch}/$1.out")"
}

# stream_of WORD: the stream a run kept under WORD ended at.
stream_of() { sed -n 's/^error [a-z]* w\/a0*\([0-9][0-9]*\)\.dsp$/\1/p' "${scratch}/outcomes/$1.out"; }

# without_streams FROM TO FILE: the listing or the files of FILE but for
# those of streams FROM to TO.
without_streams() {
  awk -v from="$1" -v to="$2" '
    /^DSP #/ { listed = substr($2, 2) + 0 }
    /^error / { next }
    { n = -1; if (match($0, /a[0-9]+\.dsp/)) n = substr($0, RSTART + 1, RLENGTH - 5) + 0 }
    (listed < from || listed > to) && (n < from || n > to)' "$3"
}

# near_alike FIRST WORD: both runs ended at a full disk, at streams one
# apart at most, and printed and left the same but for the streams between.
# XFS makes inodes 64 at a time, 32 KiB each time, unless a slot a deleted
# file held has been freed in the background by then, which no call short
# of XFS's own waits for: where names hold earlier files, how many such
# chunks a run made, and whether the stream where the disk fills takes one,
# depends on that timing (here 4 of 16 runs in order under load ended at
# the same stream with "error opening", the inode, for "error writing").
near_alike() {
  local a b from to
  a="$(stream_of "$1")" b="$(stream_of "$2")"
  [[ -n "${a}" && -n "${b}" && $((a - b)) -le 1 && $((b - a)) -le 1 ]] || return 1
  grep -q ': No space left on device$' "${scratch}/outcomes/$2.err" || return 1
  from=$((a < b ? a : b)) to=$((a < b ? b : a))
  cmp -s <(without_streams "${from}" "${to}" "${scratch}/outcomes/$1.out") \
    <(without_streams "${from}" "${to}" "${scratch}/outcomes/$2.out") &&
    cmp -s <(without_streams "${from}" "${to}" "${scratch}/outcomes/$1.files") \
      <(without_streams "${from}" "${to}" "${scratch}/outcomes/$2.files")
}

# Every run on a filesystem, of either build, in order under load too
# where the scene has it, must end as the first one did; on XFS with
# earlier files, near_alike it.
failures=0
for type in ${DSPLIFT_FULL_TYPES:-xfs ext4 ext4-nojournal btrfs tmpfs xfs-earlier}; do
  runs=("${in_order}:in-order" "${ahead}:ahead")
  [[ "${type}" == *-earlier ]] && runs+=("${in_order}:in-order-loaded:loaded")
  : >"${scratch}/outcomes.list"
  for ((round = 1; round <= rounds; ++round)); do
    for run in "${runs[@]}"; do
      IFS=: read -r build name loaded <<<"${run}"
      run_on "${type}" "${build}" "${name}" "${loaded}"
      echo "${name} $(outcome "${name}")" >>"${scratch}/outcomes.list"
    done
  done
  echo "${type}: ${rounds} runs of each build; ended:"
  sort "${scratch}/outcomes.list" | uniq -c
  if grep -qvE ' error (writing|opening) w/a[0-9]+\.dsp$' "${scratch}/outcomes.list"; then
    echo "${type}: the disk did not fill up"
    failures=$((failures + 1))
  fi
  first="$(head -n 1 "${scratch}/outcomes.list" | cut -d ' ' -f 2)"
  while read -r name word _; do
    [[ "${word}" == "${first}" ]] && continue
    if [[ "${type}" == xfs-earlier ]] && near_alike "${first}" "${word}"; then
      echo "${type}: a run ${name} ended at a full disk beside the first run's ending"
      continue
    fi
    echo "${type}: a run ${name} ended as the first run did not:"
    for part in status out err files; do
      diff "${scratch}/outcomes/${first}.${part}" "${scratch}/outcomes/${word}.${part}" | tail -n 6 || true
    done
    failures=$((failures + 1))
  done < <(sort -u -k 2,2 "${scratch}/outcomes.list")
done
[[ ${failures} -eq 0 ]] || {
  echo "${failures} differences"
  exit 1
}
echo "every run on each filesystem ended as the first one did, or, on XFS with earlier files, beside it"
