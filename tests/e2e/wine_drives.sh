#!/usr/bin/env bash
# wine_drives.sh setup|cleanup DIR PREFIX
#
# The drives the Windows cases run the tool on besides the workspace's, made
# under DIR and given to the Wine prefix PREFIX as drive letters:
#
#   M:  exFAT, through FUSE on a loop device: no hard links
#   N:  tmpfs with few inodes, which a case uses up
#   O:  a small tmpfs, which a case fills
#
# and \\dsplift-e2e\root and \\.\HarddiskVolume64, the Linux system's root as
# a share and as a volume, for paths that reach a file through a share or
# past a volume's name.
#
# Making them takes root, a loop device and FUSE (exfat-fuse, exfatprogs);
# a drive that cannot be made here is left out, and the cases on it say so.
set -u
action=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
prefix=$3
devices=$prefix/dosdevices

cleanup() {
  for letter in m n o; do
    rm -f "$devices/$letter:"
    if mountpoint -q "$dir/$letter"; then umount -l "$dir/$letter" 2>/dev/null; fi
  done
  if [ -f "$dir/exfat.loop" ]; then
    losetup -d "$(cat "$dir/exfat.loop")" 2>/dev/null
    rm -f "$dir/exfat.loop"
  fi
  rm -f "$dir/exfat.img"
  rm -f "$devices/unc/dsplift-e2e/root" "$devices/harddiskvolume64"
  rmdir "$devices/unc/dsplift-e2e" "$devices/unc" 2>/dev/null
}

give_letter() {  # letter: maps the mounted folder as that drive
  mkdir -p "$devices"
  ln -sfn "$dir/$1" "$devices/$1:"
}

cleanup
[ "$action" = cleanup ] && exit 0
mkdir -p "$dir/m" "$dir/n" "$dir/o" "$devices"

if command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null &&
  truncate -s 64M "$dir/exfat.img" && mkfs.exfat "$dir/exfat.img" >/dev/null 2>&1 &&
  loop=$(losetup -f --show "$dir/exfat.img" 2>/dev/null) && echo "$loop" >"$dir/exfat.loop" &&
  mount.exfat-fuse "$loop" "$dir/m" >/dev/null 2>&1; then
  give_letter m
else
  echo "no exFAT drive: it needs root, a loop device, FUSE, exfat-fuse and exfatprogs"
fi
if mount -t tmpfs -o size=8m,nr_inodes=64 dsplift-inodes "$dir/n" 2>/dev/null; then
  give_letter n
else
  echo "no inode-limited tmpfs drive: mounting one needs root"
fi
if mount -t tmpfs -o size=1m,nr_inodes=4096 dsplift-full "$dir/o" 2>/dev/null; then
  give_letter o
else
  echo "no small tmpfs drive: mounting one needs root"
fi
# Wine finds \\SERVER\SHARE as dosdevices/unc/SERVER/SHARE.
mkdir -p "$devices/unc/dsplift-e2e" && ln -sfn / "$devices/unc/dsplift-e2e/root"
# and \\.\NAME as dosdevices/name: a volume by number whose file system is
# the Linux system's root.
ln -sfn / "$devices/harddiskvolume64"
exit 0
