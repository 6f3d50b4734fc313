#!/usr/bin/env bash
# full_filesystems.sh IN_ORDER AHEAD MAKE_WORKLOAD
#
# A run that meets a full disk keeps the prefix rule (doc/design.md, "What
# a run leaves however it ends"), whatever the filesystem does with the
# space of the files a run drops or replaces. Each filesystem is made afresh
# on a loop image for every run, filled by the same filler to the same free
# space and mounted again, and both builds run a 3,000-stream archive into
# it. Every run must exit 1; print the complete run's listing up to and
# including the block of the stream it failed at, then "error opening" or
# "error writing" with that stream's output; say on standard error that the
# disk is full, naming that output; and leave the outputs of the streams
# before it as the complete run writes them, every later name as it was
# (an earlier file or nothing), and nothing else. The complete run is one
# into a roomy folder.
#
# Which stream a full disk falls on is the filesystem's to decide, so only
# tmpfs, which accounts each page at the write that takes it, must end every
# run at the same stream. XFS frees a dropped or replaced file's blocks and
# inode slot in the background, after the last close has returned, and
# allocates inodes 64 at a time; ext4 keeps space aside for the files each
# core allocated lately and, with a journal, frees blocks only once it
# commits; Btrfs reserves space for metadata and reclaims it with workers
# of its own. None of them promises where the space ends, and runs on each
# have ended at different streams (on a loaded machine XFS over earlier
# files at a new one nearly every run), so there the stream each run ended
# at is shown, not compared.
#
# Two scenes: an empty folder, on XFS, ext4 (with a journal and without),
# btrfs and tmpfs; and, on XFS (xfs-earlier), a folder where every second
# name holds a 16 KiB file of an earlier run, so that the space a run in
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

# folder_state DIR: the names under DIR but the filler and lost+found, with
# their types, and the bytes of each file as a hash, one line each, sorted.
folder_state() {
  (cd "$1" && { find . -mindepth 1 \( -path ./filler -o -path ./lost+found \) -prune -o -printf '%P %y\n' &&
    find w -type f -print0 | xargs -0r sha256sum; } | sort)
}

# 3,000 streams of 32 KiB, about 98 MB of outputs, of which the free space
# left takes some 60 %: the disk fills up near stream 1,700 to 2,300, as the
# filesystem goes. With an earlier file of 16 KiB at every second name and
# 30 MiB left, it fills up near stream 2,170 on XFS.
streams=3000
"${make_workload}" "${scratch}/a.sfx" "${streams}" 32768
image_size=$((300 << 20))
earlier_hash="$(printf '%*s' 16384 '' | sha256sum | cut -d ' ' -f 1)"

# complete_run BUILD: BUILD's listing and folder of a run into a roomy
# folder, to ${scratch}/complete.*. It must succeed without a word on
# standard error.
complete_run() {
  rm -rf "${scratch}/roomy"
  mkdir -p "${scratch}/roomy/w"
  ln -s "${scratch}/a.sfx" "${scratch}/roomy/w/a.sfx"
  (cd "${scratch}/roomy" && "$1" w/a.sfx >"${scratch}/complete.out" 2>"${scratch}/complete.err")
  [[ ! -s "${scratch}/complete.err" ]]
  folder_state "${scratch}/roomy" >"${scratch}/complete.state"
  rm -rf "${scratch}/roomy"
}
# The complete run, the same from both builds, with a file at each output
# name and nothing else.
complete_run "${ahead}"
cat "${scratch}"/complete.{out,state} >"${scratch}/complete.ahead"
complete_run "${in_order}"
if ! cmp -s "${scratch}/complete.ahead" <(cat "${scratch}"/complete.{out,state}) ||
  ! cmp -s <(grep -v '^[0-9a-f]\{64\}  ' "${scratch}/complete.state") <(printf 'w d\nw/a.sfx l\n' &&
    for ((i = 0; i < streams; ++i)); do printf 'w/a%03d.dsp f\n' "${i}"; done | sort); then
  echo "the complete runs of the two builds differ, or leave more than a file at each output name"
  exit 1
fi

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
  for ((i = 0; i < streams; i += 2)); do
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

# run_on TYPE BUILD [loaded]: BUILD run on a fresh TYPE (xfs-earlier: XFS
# with earlier files), filled by a filler written in full and mounted again,
# as a disk that has been in use is; its status, listing, standard error and
# the folder it left go to ${scratch}/run.*.
run_on() {
  local type="$1" build="$2" free=$((60 << 20)) run=()
  [[ "${3:-}" == loaded ]] && run=(run_loaded)
  mount_fresh "${type%-earlier}"
  mkdir "${disk}/w"
  ln -s "${scratch}/a.sfx" "${disk}/w/a.sfx"
  if [[ "${type}" == *-earlier ]]; then
    put_earlier_files
    free=$((30 << 20))
  fi
  local available
  available="$(df --output=avail -B1 "${disk}" | tail -n 1)"
  dd if=/dev/zero of="${disk}/filler" bs=1M count=$(((available - free) >> 20)) status=none
  if [[ "${type}" != tmpfs ]]; then
    umount "${disk}"
    mount "${loop}" "${disk}"
  fi
  local status=0
  (cd "${disk}" && "${run[@]}" "${build}" w/a.sfx >"${scratch}/run.out" 2>"${scratch}/run.err") || status=$?
  echo "${status}" >"${scratch}/run.status"
  folder_state "${disk}" >"${scratch}/run.state"
  unmount
}

# expected_state STREAM TYPE: the folder the complete run leaves but for
# the outputs of STREAM on, and, on TYPE *-earlier, the earlier files at
# every second name from STREAM on.
expected_state() {
  awk -v from="$1" -v earlier="$([[ $2 == *-earlier ]] && echo 1)" -v hash="${earlier_hash}" -v streams="${streams}" '
    match($0, /a[0-9]+\.dsp/) && substr($0, RSTART + 1, RLENGTH - 5) + 0 >= from { next }
    { print }
    END {
      for (i = from + from % 2; earlier && i < streams; i += 2) {
        name = sprintf("w/a%03d.dsp", i)
        print name " f"
        print hash "  " name
      }
    }' "${scratch}/complete.state" | sort
}

# judge TYPE: says which stream the run ended at, or why it broke the rule.
judge() {
  local ending stream name
  ending="$(tail -n 1 "${scratch}/run.out")"
  if [[ ! "${ending}" =~ ^error\ (opening|writing)\ w/a([0-9]+)\.dsp$ ]] ||
    ((10#${BASH_REMATCH[2]} >= streams)); then
    echo "did not end at an output: '${ending}', status $(cat "${scratch}/run.status")"
    return 1
  fi
  stream=$((10#${BASH_REMATCH[2]}))
  printf -v name 'w/a%03d.dsp' "${stream}"
  local failed=""
  [[ "$(cat "${scratch}/run.status")" == 1 ]] || failed+=" status $(cat "${scratch}/run.status");"
  cmp -s "${scratch}/run.out" <(head -n $((3 + 4 * (stream + 1))) "${scratch}/complete.out" &&
    printf 'error %s %s\n' "${BASH_REMATCH[1]}" "${name}") || failed+=" listing;"
  cmp -s "${scratch}/run.err" <(echo "dsplift: ${name}: No space left on device") ||
    failed+=" standard error '$(head -c 200 "${scratch}/run.err")';"
  diff <(expected_state "${stream}" "$1") "${scratch}/run.state" >"${scratch}/run.diff" ||
    failed+=" files: $(head -n 4 "${scratch}/run.diff" | tr '\n' ' ')"
  if [[ -n "${failed}" ]]; then
    echo "${ending}, but${failed}"
    return 1
  fi
  echo "${ending}"
}

failures=0
for type in ${DSPLIFT_FULL_TYPES:-xfs ext4 ext4-nojournal btrfs tmpfs xfs-earlier}; do
  runs=("${in_order}:in-order" "${ahead}:ahead")
  [[ "${type}" == *-earlier ]] && runs+=("${in_order}:in-order-loaded:loaded")
  : >"${scratch}/endings"
  for ((round = 1; round <= rounds; ++round)); do
    for run in "${runs[@]}"; do
      IFS=: read -r build name loaded <<<"${run}"
      run_on "${type}" "${build}" "${loaded}"
      if ending="$(judge "${type}")"; then
        echo "${name} ${ending}" >>"${scratch}/endings"
      else
        echo "${type}: a run ${name} broke the rule: ${ending}"
        failures=$((failures + 1))
      fi
    done
  done
  echo "${type}: the endings of the ${rounds} runs of each build that kept the rule (runs, build, ending):"
  sort "${scratch}/endings" | uniq -c
  if [[ "${type}" == tmpfs && $(cut -d ' ' -f 2- "${scratch}/endings" | sort -u | wc -l) -gt 1 ]]; then
    echo "${type}: runs ended at different streams"
    failures=$((failures + 1))
  fi
done
[[ ${failures} -eq 0 ]] || {
  echo "${failures} failures"
  exit 1
}
echo "every run kept the rule at a full disk, and every run on tmpfs ended at the same stream"
