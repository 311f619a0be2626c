#!/usr/bin/env bash
# A copy on a real ext4 file system on a loop device: times a whole number of hours off are
# explained and, with --time-shift, forgiven (whole seconds, no FAT allowance); a casefold
# folder (chattr +F) keeps one of Foo and foo, whose lookups both find it, and the run says
# which name it lost and that the folder ignores case. Skipped (77) where loop mounts or
# casefold are not available.
source "$(dirname "$0")/lib.sh"
PATH=$PATH:/usr/sbin:/sbin

[[ $(id -u) -eq 0 ]] || skip "mounts need root"
for tool in mkfs.ext4 chattr losetup; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
truncate -s 64M ext4.img
mkdir ext4
# With casefold where the tools and the kernel allow it, else plain for the times alone.
if ! { mkfs.ext4 -q -F -O casefold ext4.img >/dev/null 2>&1 && mount -o loop ext4.img ext4 2>/dev/null; }; then
  mkfs.ext4 -q -F ext4.img >/dev/null 2>&1 || skip "cannot make an ext4 image"
  mount -o loop ext4.img ext4 2>/dev/null || skip "cannot mount an ext4 image on a loop device"
fi
[[ $(stat -f -c %T ext4) == ext2/ext3 ]] || fail "the image is not mounted as ext4"
trap 'umount "$scratch/ext4" 2>/dev/null || umount -l "$scratch/ext4"; rm -rf "$scratch"' EXIT

# Whole seconds: no allowance as on FAT, so +3601 stays a second off.
shifted_copy ext4 "$(date -d "2024-03-01 10:10:11" +%s)"
json_table "hour shifts on ext4, explained" 1 '[
  ("time", "file", "ext4/shifted/s3600", {"time_shift_hours": 1}),
  ("time", "file", "ext4/shifted/s-3600", {"time_shift_hours": -1}),
  ("time", "file", "ext4/shifted/s7200", {"time_shift_hours": 2}),
  ("time", "file", "ext4/shifted/s3601")]' shifted ext4/shifted
json_table "hour shifts on ext4, --time-shift 1" 1 '[
  ("time", "file", "ext4/shifted/s7200", {"time_shift_hours": 2}),
  ("time", "file", "ext4/shifted/s3601")]' --time-shift 1 shifted ext4/shifted

mkdir cased ext4/cased
if ! chattr +F ext4/cased 2>/dev/null; then
  ((failures == 0)) || finish
  skip "no casefold folders here (the image or the kernel lacks them)"
fi
merged_names ext4 "the casefold folder"

finish
