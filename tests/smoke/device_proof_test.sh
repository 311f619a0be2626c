#!/usr/bin/env bash
# Check Data counts a read of the copy as proven from the drive only when no page of it is
# left in memory, on every file system where people keep copies: ext4, xfs, btrfs (which
# serves direct reads from its cache) and NTFS through ntfs-3g on a loop block device (whose
# server reads the device through the cache), each on an image behind a loop device, and
# NTFS through ntfs-3g on the image file itself (whose pages the server reads). For
# each: a faithful copy is proven; bytes of the copy changed in the image underneath, while
# its pages still sit in the cache, give DATA; a copy held mapped by another process is
# counted as not proven (pages-in-use), and --require-device-reads then exits 4 with a
# closing line that names the mount. On tmpfs the copy is in memory. Run as a user who may
# not read the device below ntfs-3g, the read is not proven (device-not-readable).
# Skipped (77) without root, loop devices or the tools of a file system.
source "$(dirname "$0")/lib.sh"
PATH=$PATH:/usr/sbin:/sbin

[[ $(id -u) -eq 0 ]] || skip "needs root for loop devices and mounts"
for tool in losetup mount umount python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

loops=() holders=() mounts=()
cleanup() {
  local pid dir loop
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  for dir in "${mounts[@]}"; do
    mountpoint -q "$dir" 2>/dev/null && { umount "$dir" || fusermount -u "$dir"; } 2>/dev/null
  done
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

json_check() { python3 "$here/json_check.py" "$scratch/.stdout" "$@"; }

# The original: 4 MiB of random bytes, and the place where the change goes; another file
# for the copy that is held mapped, so that the original's bytes lie once in each image.
head -c $((4 * 1024 * 1024)) /dev/urandom >original
head -c $((1024 * 1024)) /dev/urandom >another
marker_at=$((1024 * 1024 + 100))
changed_at=$(python3 -c 'import sys
original = open("original", "rb").read()[1048676:1048684]
print(next(1048676 + i for i, (a, b) in enumerate(zip(original, b"CHANGED!")) if a != b))')

# change_in_image IMAGE: writes "CHANGED!" where the copy's bytes at marker_at lie in the
# image behind the loop device, found by searching the image for them (the original's bytes
# are random, so they are found once), behind the file system's back.
change_in_image() {
  python3 - "$1" "$marker_at" <<'EOF'
import os, sys
image, at = sys.argv[1], int(sys.argv[2])
wanted = open("original", "rb").read()[at:at + 64]
with open(image, "r+b") as f:
    data = f.read()
    found = data.find(wanted)
    if found < 0 or data.find(wanted, found + 1) >= 0:
        sys.exit("the copy's bytes are not in the image once")
    f.seek(found)
    f.write(b"CHANGED!")
    f.flush()
    os.fsync(f.fileno())
EOF
}

# hold FILE: another process maps FILE and touches every page, as a thumbnailer or an
# indexer would, and keeps it mapped until the test ends.
hold() {
  python3 -c 'import mmap, sys, time
f = open(sys.argv[1], "rb")
m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
sum(m[i] for i in range(0, len(m), 4096))
open(sys.argv[2], "w").close()
time.sleep(600)' "$1" "$1.held" &
  holders+=($!)
  poll_until 20 test -e "$1.held" || fail "$case_name: the copy could not be mapped"
}

# mount_image NAME: makes the image NAME.img with the file system NAME on a loop device
# and mounts it on NAME (ntfs-image: NTFS, mounted by ntfs-3g from the image file itself);
# false when this machine cannot.
mount_image() {
  local name=$1 loop
  case $name in
    ext4) command -v mkfs.ext4 >/dev/null || return 1
      truncate -s 64M ext4.img && mkfs.ext4 -q -F ext4.img ;;
    xfs) command -v mkfs.xfs >/dev/null || return 1
      truncate -s 320M xfs.img && mkfs.xfs -q -f xfs.img ;;
    btrfs) command -v mkfs.btrfs >/dev/null || return 1
      truncate -s 256M btrfs.img && mkfs.btrfs -q -f btrfs.img >/dev/null 2>&1 ;;
    ntfs | ntfs-image) command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null &&
      [[ -c /dev/fuse ]] || return 1
      truncate -s 64M "$name.img" && mkntfs -q -F -Q "$name.img" >/dev/null 2>&1 ;;
  esac || return 1
  mkdir "$name"
  mounts+=("$scratch/$name")
  if [[ $name == ntfs-image ]]; then
    ntfs-3g "$scratch/$name.img" "$name" 2>/dev/null
    return
  fi
  loop=$(losetup -f --show "$name.img" 2>/dev/null) || return 1
  loops+=("$loop")
  if [[ $name == ntfs ]]; then
    ntfs-3g "$loop" ntfs 2>/dev/null
  else
    mount -t "$name" "$loop" "$name" 2>/dev/null
  fi
}

damaged_offset="{'offset': $changed_at, 'same_status': True}"
ran=0
for fs in ext4 xfs btrfs ntfs ntfs-image; do
  if ! mount_image "$fs"; then
    echo "note: cannot make and mount $fs on a loop device here; its cases are left out" >&2
    continue
  fi
  ran=$((ran + 1))
  cp -p original "$fs/copy"
  cp another "$fs/held"
  sync

  case_name="$fs: a faithful copy is proven read from the drive"
  run --json -f -d original "$fs/copy"
  expect "exit status" 0 "$status"
  json_check 0 "[]" "--device-reads=1,0,0" || fail "$case_name: JSON report"

  case_name="$fs: a copy held mapped by another process is not proven"
  hold "$fs/held"
  run --json -f -d another "$fs/held"
  expect "exit status" 0 "$status"
  json_check 0 "[]" "--device-reads=0,1,0" "--unproven-reason=pages-in-use" ||
    fail "$case_name: JSON report"
  run -q -f -d --require-device-reads another "$fs/held"
  expect "exit status with --require-device-reads" 4 "$status"
  [[ $err == *"1 file of PATH2 on $scratch/$fs was not proven read from the drive (pages-in-use)"* ]] ||
    fail "$case_name: no closing line naming the mount: $err"

  # The copy's pages in the cache, then its bytes changed on the device beneath them.
  cat "$fs/copy" >/dev/null
  change_in_image "$fs.img" || { fail "$fs: cannot change the image under the copy"; continue; }
  cmp -s original "$fs/copy" ||
    echo "note: $fs: the copy's pages left the cache before the run; it proves less" >&2

  case_name="$fs: bytes changed under the cached copy are found"
  run --json -f -d --require-device-reads original "$fs/copy"
  expect "exit status" 1 "$status"
  if [[ $fs == btrfs ]]; then
    # btrfs checks its sums: the changed block cannot be read at all, a failure of the copy.
    want="[('error', 'file', '$fs/copy')]"
  else
    want="[('data', 'file', '$fs/copy', $damaged_offset)]"
  fi
  json_check 1 "$want" "--device-reads=1,0,0" || fail "$case_name: JSON report"
done
((ran > 0)) || skip "no file system could be made and mounted on a loop device"

# The device below ntfs-3g can be read by root and the disk group only.
if mountpoint -q ntfs; then
  unprivileged
  cp original ntfs/other
  sync
  case_name="ntfs, as a user who may not read the device: not proven"
  "${as_user[@]}" "$verify" --json -f -d original ntfs/other </dev/null >.stdout 2>.stderr
  collect $?
  expect "exit status" 0 "$status"
  json_check 0 "[]" "--device-reads=0,1,0" "--unproven-reason=device-not-readable" ||
    fail "$case_name: JSON report"
  "${as_user[@]}" "$verify" -q -f -d --require-device-reads original ntfs/other </dev/null \
    >.stdout 2>.stderr
  collect $?
  expect "exit status with --require-device-reads" 4 "$status"
  [[ $err == *"(device-not-readable)"*"rights to read the device"* ]] ||
    fail "$case_name: the closing line says nothing of the rights: $err"
fi

# tmpfs keeps files in memory: no drive to prove anything of, and nothing unproven either.
mkdir mem
mounts+=("$scratch/mem")
if mount -t tmpfs -o size=16m kelvara-test mem; then
  cp original mem/copy
  case_name="tmpfs: the copy is in memory"
  run --json -f -d --require-device-reads original mem/copy
  expect "exit status" 0 "$status"
  json_check 0 "[]" "--device-reads=0,0,1" || fail "$case_name: JSON report"
fi

finish
