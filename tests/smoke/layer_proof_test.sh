#!/usr/bin/env bash
# A read of the copy counts as proven from the drive only when no cache below the file's
# own pages could have served it. Each layer where one could, with the copy damaged beneath
# it: btrfs keeping a small file inline in its metadata; squashfs packing a small file in a
# fragment; an overlay whose lower layer is btrfs with compress-force=zstd; ext4 in an image
# held in tmpfs (memory: there is no drive); ext4 on a loop device that reads its image
# through the image's page cache, over a file system whose drive changed under that cache;
# ext4 on device-mapper over an image in tmpfs (memory, through the device's members).
# Each damaged case must find the damage or count the read as not proven for its reason,
# and fail with --require-device-reads. The controls stay proven where the proof holds: a
# large btrfs file read directly, ext4 on a loop device with --direct-io=on, an overlay's
# file in a lower layer on it and one copied up. Skipped (77) without root, loop devices,
# btrfs-progs, squashfs-tools or overlayfs, each for its own cases.
source "$(dirname "$0")/lib.sh"
PATH=$PATH:/usr/sbin:/sbin

[[ $(id -u) -eq 0 ]] || skip "needs root for loop devices and mounts"
for tool in losetup mount umount python3 mkfs.ext4; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# What the cleanup undoes, latest first: an overlay before its layers, a file system
# before its loop device, a loop device before the file system that holds its image.
# A loop device lets go of its image a moment after it is detached, and the file system
# that holds the image is busy until then: each step waits for the last to finish, and a
# mount still busy after that goes lazily, so that nothing is left behind.
undo=()
detach() {
  local tries
  losetup -d "$1" 2>/dev/null
  for ((tries = 0; tries < 50; tries++)); do
    [[ -e /sys/block/${1#/dev/}/loop/backing_file ]] || return 0
    sleep 0.1
  done
}
unmount() {
  local tries
  for ((tries = 0; tries < 50; tries++)); do
    mountpoint -q "$1" 2>/dev/null || return 0
    umount "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  umount -l "$1" 2>/dev/null
}
cleanup() {
  local i
  for ((i = ${#undo[@]} - 1; i >= 0; i--)); do
    case ${undo[i]} in
      dm:*) dmsetup remove "${undo[i]#dm:}" >/dev/null 2>&1 ;;
      /dev/*) detach "${undo[i]}" ;;
      *) unmount "${undo[i]}" ;;
    esac
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# attach IMAGE [LOSETUP_OPTION...]: a loop device over IMAGE, in `loop`.
attach() {
  local image=$1
  shift
  loop=$(losetup -f --show "$@" "$image" 2>/dev/null) || return 1
  undo+=("$loop")
}

# mount_on DIR MOUNT_ARG...: mounts DIR, to be unmounted by the cleanup.
mount_on() {
  local dir=$1
  shift
  mkdir -p "$dir"
  undo+=("$scratch/$dir")
  mount "$@" "$dir" 2>/dev/null
}

# damage IMAGE FILE: writes "CHANGED!" over each place of the image where FILE's first
# bytes lie (found by searching: the bytes are random), behind every file system's back.
damage() {
  python3 - "$1" "$2" <<'EOF'
import os, sys
image, original = sys.argv[1], sys.argv[2]
wanted = open(original, "rb").read()[:64]
with open(image, "r+b") as f:
    data = f.read()
    places = []
    found = data.find(wanted)
    while found >= 0:
        places.append(found)
        found = data.find(wanted, found + 1)
    if not places:
        sys.exit("the copy's bytes are not in the image")
    for at in places:
        f.seek(at)
        f.write(b"CHANGED!")
    f.flush()
    os.fsync(f.fileno())
EOF
}

# reads: the summary's device reads of the last run: "PROVEN MEMORY REASON=COUNT...".
reads() {
  python3 -c 'import json, sys
reads = json.loads(open(sys.argv[1]).read().splitlines()[-1])["device_reads"]
print(reads["proven"], reads["memory"],
      *[f"{k}={v}" for k, v in reads["unproven_reasons"].items() if v])' "$scratch/.stdout"
}

# damaged_case NAME ORIGINAL COPY REASON: the damage below the copy is found (DATA, or a
# read that failed), or the read is counted as not proven for REASON; and
# --require-device-reads fails the run either way.
damaged_case() {
  case_name=$1
  run --json -f -d "$2" "$3"
  local got
  got=$(reads)
  if ((status == 1)); then
    [[ $out == *'"kind":"data"'* || $out == *'"kind":"error"'* ]] ||
      fail "$case_name: exit 1 without DATA or a failed read: $out"
  else
    expect "exit status" 0 "$status"
  fi
  [[ $got == "0 0 $4=1" ]] || ((status == 1)) ||
    fail "$case_name: want the read not proven ($4), got: $got"
  run -q -f -d --require-device-reads "$2" "$3"
  [[ $status == 1 || $status == 4 ]] ||
    fail "$case_name: --require-device-reads: exit $status, want 1 or 4"
  if ((status == 4)); then
    [[ $err == *"was not proven read from the drive ($4)"* ]] ||
      fail "$case_name: no closing line naming $4: $err"
  fi
}

# proven_case NAME ORIGINAL COPY: a faithful copy is proven read from its drive, and
# --require-device-reads passes.
proven_case() {
  case_name=$1
  run --json -f -d "$2" "$3"
  expect "exit status" 0 "$status"
  expect "device reads" "1 0" "$(reads)"
  run -q -f -d --require-device-reads "$2" "$3"
  expect "exit status with --require-device-reads" 0 "$status"
}

head -c $((4 * 1024 * 1024)) /dev/urandom >large
head -c 300 /dev/urandom >small
ran=0

# The drive of the other cases: ext4 on a loop device reading its image directly.
truncate -s 256M outer.img
mkfs.ext4 -q -F outer.img || skip "cannot make an ext4 image"
attach outer.img --direct-io=on || skip "no loop device"
[[ $(cat "/sys/block/${loop#/dev/}/loop/dio" 2>/dev/null) == 1 ]] ||
  skip "the loop device does not read its image directly here"
mount_on drive -t ext4 "$loop" || skip "cannot mount ext4 from $loop"
cp large drive/large
sync
proven_case "ext4 on a loop device with --direct-io=on: proven" large drive/large

# An image on that drive, under ext4 on a loop device reading it through its page cache.
truncate -s 64M drive/inner.img
mkfs.ext4 -q -F drive/inner.img
if attach drive/inner.img && mount_on inner -t ext4 "$loop"; then
  ran=$((ran + 1))
  head -c $((4 * 1024 * 1024)) /dev/urandom >imaged
  cp imaged inner/copy
  sync
  proven_case "a loop device over an image, its pages dropped: proven" imaged inner/copy
  # The image's pages in the cache of the drive's file system; then the drive changed
  # beneath them, where the copy's bytes lie in the image.
  cat inner/copy >/dev/null
  damage outer.img imaged || fail "cannot change the drive under the image"
  case_name="a loop device over an image whose drive changed: DATA"
  run --json -f -d --require-device-reads imaged inner/copy
  expect "exit status" 1 "$status"
  [[ $out == *'"kind":"data"'* ]] || fail "$case_name: no DATA: $out"
else
  echo "note: cannot mount ext4 over an image on a loop device here" >&2
fi

# ext4 in an image held in tmpfs: memory, with no drive below.
if mount_on mem -t tmpfs -o size=80m kelvara-test && truncate -s 64M mem/ext4.img &&
  mkfs.ext4 -q -F mem/ext4.img && attach mem/ext4.img && mount_on inmem -t ext4 "$loop"; then
  ran=$((ran + 1))
  cp large inmem/copy
  sync
  case_name="ext4 in an image in tmpfs: in memory"
  run --json -f -d large inmem/copy
  expect "exit status" 0 "$status"
  expect "device reads" "0 1" "$(reads)"
  run -q -f -d --require-device-reads large inmem/copy
  expect "exit status with --require-device-reads" 0 "$status"
fi

# ext4 on a device-mapper device over a loop device over an image in tmpfs: followed down
# the device's members to memory.
dm_name=kelvara-test-$$
if mountpoint -q mem && command -v dmsetup >/dev/null && truncate -s 12M mem/dm.img &&
  attach mem/dm.img &&
  dmsetup create "$dm_name" --table "0 $((12 * 2048)) linear $loop 0" >/dev/null 2>&1 &&
  undo+=("dm:$dm_name") && mkfs.ext4 -q -F "/dev/mapper/$dm_name" && mount_on dm -t ext4 "/dev/mapper/$dm_name"; then
  ran=$((ran + 1))
  cp small dm/copy
  case_name="ext4 on device-mapper over an image in tmpfs: in memory"
  run --json -f -d small dm/copy
  expect "exit status" 0 "$status"
  expect "device reads" "0 1" "$(reads)"
else
  echo "note: cannot make a device-mapper device here; its case is left out" >&2
fi

if command -v mkfs.btrfs >/dev/null; then
  truncate -s 256M btrfs.img
  if mkfs.btrfs -q -f btrfs.img >/dev/null 2>&1 && attach btrfs.img &&
    mount_on btrfs -t btrfs "$loop"; then
    ran=$((ran + 1))
    cp large btrfs/large
    cp small btrfs/small
    sync
    proven_case "btrfs: a large file read directly: proven" large btrfs/large
    grep -q inline <(filefrag -v btrfs/small 2>/dev/null) ||
      echo "note: btrfs did not keep the small file inline" >&2
    damage btrfs.img small || fail "cannot change the small file in the btrfs image"
    damaged_case "btrfs: a small file kept inline, damaged" small btrfs/small file-system-cache
  else
    echo "note: cannot make and mount btrfs on a loop device here; its cases are left out" >&2
  fi

  # An overlay whose lower layer is btrfs with compress-force=zstd; the control's lower
  # layer is the ext4 drive.
  head -c $((1024 * 1024)) /dev/urandom | base64 >text
  truncate -s 256M packed.img
  if mkfs.btrfs -q -f packed.img >/dev/null 2>&1 && attach packed.img &&
    mount_on packed -t btrfs -o compress-force=zstd "$loop"; then
    mkdir -p packed/lower drive/lower drive/upper drive/work upper work
    cp text packed/lower/text
    cp large drive/lower/large
    cp large drive/lower/copied
    sync
    if mount_on over -t overlay kelvara-test \
      -o "lowerdir=$scratch/packed/lower,upperdir=$scratch/upper,workdir=$scratch/work" &&
      mount_on over2 -t overlay kelvara-test \
        -o "lowerdir=$scratch/drive/lower,upperdir=$scratch/drive/upper,workdir=$scratch/drive/work"
    then
      ran=$((ran + 1))
      # The first extent of the compressed file, where it lies in the image.
      logical=$(filefrag -v packed/lower/text | awk -F'[:. ]+' '$2 == "0" { print $5; exit }')
      physical=$(btrfs-map-logical -l $((logical * 4096)) packed.img 2>/dev/null |
        awk '/physical/ { print $6; exit }')
      if [[ $physical =~ ^[0-9]+$ ]]; then
        printf 'CHANGED!' | dd of=packed.img bs=1 seek="$((physical + 64))" conv=notrunc,fsync \
          status=none
      else
        echo "note: cannot find the compressed extent in the image; left as it was" >&2
      fi
      damaged_case "overlay over compressed btrfs, damaged" text over/text file-system-cache
      proven_case "overlay over ext4: a lower layer's file proven" large over2/large
      cp large over2/copied
      sync
      proven_case "overlay over ext4: a file copied up proven" large over2/copied
    else
      echo "note: cannot mount an overlay here; its cases are left out" >&2
    fi
  fi
else
  echo "note: btrfs-progs is missing; the btrfs cases are left out" >&2
fi

# squashfs packs a small file into a fragment, read through its fragment cache.
if command -v mksquashfs >/dev/null; then
  mkdir packed-tree
  cp small packed-tree/small
  if mksquashfs packed-tree squash.img -noI -noD -noF -noX -quiet >/dev/null 2>&1 &&
    attach squash.img && mount_on squash -t squashfs -o ro "$loop"; then
    ran=$((ran + 1))
    cat squash/small >/dev/null
    damage squash.img small || fail "cannot change the fragment in the squashfs image"
    damaged_case "squashfs: a small file in a fragment, damaged" small squash/small \
      file-system-cache
  else
    echo "note: cannot make and mount squashfs here; its case is left out" >&2
  fi
else
  echo "note: squashfs-tools is missing; the squashfs case is left out" >&2
fi

((ran > 0)) || skip "no layer could be made and mounted here"
finish
