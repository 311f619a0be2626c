#!/usr/bin/env bash
# A copy on NTFS mounted by lowntfs-3g with ignore_case, from an image file: the lookup of a
# name in any case finds the entry, and one entry may have hard links under other names.
# PATH1's a and A (alike) against a copy holding a and a hard link x to it: A was merged
# into a and x is an entry of its own, however the two sides' entries share inode numbers;
# in runs of two paths and against a manifest. Skipped (77) where the tools are missing or
# the machine does not allow FUSE mounts.
source "$(dirname "$0")/lib.sh"
PATH=$PATH:/usr/sbin:/sbin

for tool in mkntfs lowntfs-3g; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -c /dev/fuse && -r /dev/fuse && -w /dev/fuse ]] || skip "no usable /dev/fuse"

truncate -s 64M ntfs.img && mkntfs -q -F -Q ntfs.img >/dev/null 2>&1 || skip "cannot make an NTFS image"
mkdir ntfs
lowntfs-3g -o ignore_case ntfs.img ntfs 2>/dev/null || skip "cannot mount an NTFS image with lowntfs-3g"
trap '{ fusermount -u "$scratch/ntfs" || umount "$scratch/ntfs"; } 2>/dev/null; rm -rf "$scratch"' EXIT

mkdir one ntfs/copy
echo same >one/a
echo same >one/A
echo same >ntfs/copy/a
ln ntfs/copy/a ntfs/copy/x || fail "cannot make a hard link on the NTFS image"
touch -d "2024-03-01 10:10:10" one/a one/A ntfs/copy/a
[[ $(stat -c %i ntfs/copy/A) == $(stat -c %i ntfs/copy/x) ]] ||
  skip "the NTFS mount does not find A as a, under one inode number with x"

merged='("missing", "file", "ntfs/copy/A", {"same_name_as": "a", "name_differs_in": "case",
    "merged_into": "a"}), ("extra", "file", "ntfs/copy/x")'
json_table "a and A against a and its hard link x" 1 "[$merged]" one ntfs/copy
json_table "the same with --ignore-case" 1 "[$merged]" --ignore-case one ntfs/copy
run -q --write-manifest one.kvm one
expect "exit status of --write-manifest" 0 "$status"
json_table "the same against a manifest" 1 "[$merged]" --manifest one.kvm ntfs/copy

finish
