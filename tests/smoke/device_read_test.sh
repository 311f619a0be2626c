#!/usr/bin/env bash
# Check Data reads the copy from its drive: a copy on an ext4 image on a loop device has
# bytes changed on the device underneath, while its pages still sit in the page cache.
# The default run reports the difference without any cache being dropped, for one file and
# for a folder; --cached, which reads through the cache, does not. Files of every awkward
# size are read directly; a copy on tmpfs is read through the cache (with a closing note
# unless --quiet), one on fusefat, whose server names no image it reads, is not proven. The
# JSON summary counts the proven, unproven and in-memory reads. Skipped (77) without root,
# loop devices or the tools.
source "$(dirname "$0")/lib.sh"
PATH=$PATH:/usr/sbin:/sbin

[[ $(id -u) -eq 0 ]] || skip "needs root for loop devices and mounts"
for tool in losetup mkfs.ext4 filefrag mount umount python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

loop=""
cleanup() {
  for dir in "$scratch/fat" "$scratch/mem" "$scratch/ext4"; do
    mountpoint -q "$dir" 2>/dev/null && { fusermount -u "$dir" || umount "$dir"; } 2>/dev/null
  done
  [[ -n $loop ]] && losetup -d "$loop" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

truncate -s 64M ext4.img
mkfs.ext4 -q -F -b 4096 ext4.img || skip "cannot make an ext4 image"
loop=$(losetup -f --show ext4.img 2>/dev/null) || skip "no loop device"
mkdir ext4 mem fat
mount -t ext4 "$loop" ext4 2>/dev/null || skip "cannot mount ext4 from $loop"

json_check() { python3 "$here/json_check.py" "$scratch/.stdout" "$@"; }

# The original: files of every size that direct reads must align, and one to change.
sizes=(0 1 4095 4096 4097 $((1024 * 1024 + 1)))
mkdir -p one
for size in "${sizes[@]}"; do head -c "$size" /dev/urandom >"one/s$size"; done
head -c $((4 * 1024 * 1024)) /dev/urandom >one/victim
files=$((${#sizes[@]} + 1))
cp -r one ext4/copy
sync

case_name="a faithful copy on ext4: every file read directly"
run --json -F -d one ext4/copy
expect "exit status" 0 "$status"
json_check 0 "[]" "--device-reads=$files,0,0" || fail "$case_name: JSON report"

# Where the victim's data lies on the device, from its first extent.
block=$(filefrag -v ext4/copy/victim |
  awk -F'[:. ]+' '$2 == "0" && $3 == "0" { print $5; exit }')
[[ $block =~ ^[0-9]+$ ]] || { fail "cannot find the copy's blocks"; finish; }
offset=$((block * 4096 + 1024 * 1024 + 100))
# The proven run dropped the copy's pages: read it into the cache again.
cat ext4/copy/victim >/dev/null
# Eight bytes changed behind the file system's back, in the image under the loop device
# (the kernel may refuse writes to a mounted device itself).
printf 'CHANGED!' | dd of=ext4.img bs=1 seek="$offset" conv=notrunc,fsync status=none ||
  fail "cannot change the image under the copy"
# The cache still holds what was copied: an ordinary read sees no change.
cached_same=1
cmp -s one/victim ext4/copy/victim || cached_same=0
((cached_same)) || echo "note: the copy's pages left the cache; --cached reads the device too" >&2

case_name="--cached, one file: compares the cache"
run -q -f -d --cached one/victim ext4/copy/victim
((cached_same)) && expect "exit status" 0 "$status"

case_name="--cached, folder: compares the cache, counted as not proven"
run --json -F -d --cached one ext4/copy
if ((cached_same)); then
  expect "exit status" 0 "$status"
  json_check 0 "[]" "--device-reads=0,$files,0" "--unproven-reason=cached-on-request" ||
    fail "$case_name: JSON report"
fi

# Proving a read drops the copy's pages: the cases after this read the changed bytes.
case_name="the changed copy, one file"
run -q -f -d one/victim ext4/copy/victim
expect "exit status" 1 "$status"
[[ $out == *"The files DO NOT have the same DATA!"* ]] || fail "$case_name: no DATA verdict: $out"

# The first byte that the change made differ (the original may hold some of "CHANGED!"),
# under a size and modified time that stayed the same: damage, not an edit.
changed_at=$(python3 -c 'import sys
original = open("one/victim", "rb").read()[1048676:1048684]
print(next(1048676 + i for i, (a, b) in enumerate(zip(original, b"CHANGED!")) if a != b))')
damaged="[('data', 'file', 'ext4/copy/victim', {'offset': $changed_at, 'same_status': True})]"

case_name="the changed copy, one file, JSON"
run --json -f -d one/victim ext4/copy/victim
expect "exit status" 1 "$status"
json_check 1 "$damaged" "--device-reads=1,0,0" || fail "$case_name: JSON report"

case_name="the changed copy, folder"
run --json -F -d one ext4/copy
expect "exit status" 1 "$status"
json_check 1 "$damaged" "--device-reads=$files,0,0" || fail "$case_name: JSON report"

# tmpfs keeps files in memory: there is no drive to read them from.
mount -t tmpfs -o size=16m kelvara-test mem || skip "cannot mount tmpfs"
cp -r one mem/copy
case_name="a copy on tmpfs: in memory"
run --json -F -d one mem/copy
expect "exit status" 0 "$status"
json_check 0 "[]" "--device-reads=0,0,$files" || fail "$case_name: JSON report"
expect "one closing note, off a terminal too" "kelvara-verify: $files files of PATH2 could only be read through the page cache (a file system in memory, with no drive below): what was compared is what memory holds
" "$err"
case_name="a copy on tmpfs, --quiet: no closing note"
run -q -F -d one mem/copy
expect "exit status" 0 "$status"
expect "stderr" "" "$err"
case_name="a copy on ext4: no closing note"
run -F -d one ext4/copy
expect "stderr" "" "$err"

# fusefat: the mount table does not say which image its server reads, so nothing can
# prove where its bytes come from.
if command -v fusefat >/dev/null && command -v mkfs.fat >/dev/null && [[ -c /dev/fuse ]] &&
  mkfs.fat -C -F 16 fat.img 16384 >/dev/null && fusefat -o rw+ fat.img fat >/dev/null 2>&1; then
  cp -r one fat/copy
  sync
  case_name="a copy on fusefat: its server's cache, not proven"
  run --json -F -d one fat/copy
  expect "exit status" 0 "$status"
  json_check 0 "[]" "--device-reads=0,$files,0" "--unproven-reason=fuse-server-cache" ||
    fail "$case_name: JSON report"
else
  echo "note: no fusefat mount here; its case is left out" >&2
fi

finish
