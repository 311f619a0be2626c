#!/usr/bin/env bash
# The image row: a disk image against the loop device that holds it, as an image written to
# a USB stick or an SD card is verified. A 1 GiB image (the bytes of /usr, so that it
# compresses as a system image does) is written to a file that a loop device reads past the
# host's page cache (--direct-io), and the same image is compressed with xz (in blocks, on
# every core, as distributions ship theirs) and with zstd.
#
#   kelvara-verify -d IMAGE DEVICE      against dd iflag=direct of the device alone (the
#                                       drive's own speed) and against cmp -n SIZE IMAGE
#                                       DEVICE once the device's cache is dropped
#   kelvara-verify -d IMAGE.zst DEVICE  against dd iflag=direct and zstd -dc
#   kelvara-verify -d IMAGE.xz DEVICE   against xz -dc -T0 (the decoder on every core)
#
# The image itself stays in the page cache, as right after it was written. Each command
# runs BENCH_ROUNDS times (3); the table gives the best time of each and the ratio.
# Needs root (loop devices, dropping the device's cache).
#
#   bench/rows/images.sh [BUILD_DIR]    BUILD_DIR defaults to build
#   BENCH_IMAGE_MIB=256 bench/rows/images.sh   a smaller image, to try the script itself
set -euo pipefail
PATH=$PATH:/usr/sbin:/sbin

build=${1:-build}
verify=$(cd "$build" && pwd)/cli/kelvara-verify
[[ -x $verify ]] || { echo "no $verify: build first" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "the image row needs root for its loop device" >&2; exit 1; }
for tool in losetup blockdev xz zstd cmp dd tar; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
mib=${BENCH_IMAGE_MIB:-1024}
rounds=${BENCH_ROUNDS:-3}
size=$((mib * 1024 * 1024))

# On the disk, not in a memory file system: the loop device reads its image from a drive.
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/kelvara-images.XXXXXX")
loop=""
cleanup() {
  [[ -n $loop ]] && losetup -d "$loop" 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT

say() { printf '%s\n' "$*"; }
say "making a $mib MiB image and its xz and zstd forms in $work"
{ tar -cf - /usr 2>/dev/null || true; } | head -c "$size" >"$work/disk.img"
[[ $(stat -c %s "$work/disk.img") -eq $size ]] || { echo "cannot make the image" >&2; exit 1; }
xz -T0 --block-size=16MiB -6 -c "$work/disk.img" >"$work/disk.img.xz"
zstd -q -T0 -3 -c "$work/disk.img" >"$work/disk.img.zst"
truncate -s $((size + 64 * 1024 * 1024)) "$work/drive"
dd if="$work/disk.img" of="$work/drive" bs=4M conv=notrunc,fsync status=none
loop=$(losetup -f --show --direct-io=on "$work/drive")

# best COMMAND...: the best wall time of `rounds` runs, in seconds; the device's cache is
# dropped and the image read into the cache before each.
best() {
  local round start end took best=""
  for ((round = 0; round < rounds; round++)); do
    cat "$work/disk.img" "$work/disk.img.xz" "$work/disk.img.zst" >/dev/null
    blockdev --flushbufs "$loop"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
  done
  printf '%.3f' "$best"
}

expect_match() {
  "$verify" -q -d "$1" "$loop" >/dev/null 2>&1 || { echo "kelvara-verify -d $1 $loop did not match" >&2; exit 1; }
}
expect_match "$work/disk.img"
expect_match "$work/disk.img.xz"
expect_match "$work/disk.img.zst"

blocks=$((size / (4 * 1024 * 1024)))
dd_direct=$(best dd if="$loop" of=/dev/null bs=4M count="$blocks" iflag=direct)
cmp_cached=$(best cmp -n "$size" "$work/disk.img" "$loop")
kelvara_plain=$(best "$verify" -q -d "$work/disk.img" "$loop")
zstd_alone=$(best zstd -q -dc "$work/disk.img.zst")
kelvara_zstd=$(best "$verify" -q -d "$work/disk.img.zst" "$loop")
xz_alone=$(best xz -dc -T0 "$work/disk.img.xz")
kelvara_xz=$(best "$verify" -q -d "$work/disk.img.xz" "$loop")

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
rate() { printf '%.0f MiB/s' "$(echo "$mib / $1" | bc -l)"; }
say ""
say "image row: $mib MiB image against the loop device holding it (best of $rounds)"
printf '%-44s %9s %12s %8s\n' "command" "seconds" "rate" "ratio"
row() { printf '%-44s %9s %12s %8s\n' "$1" "$2" "$(rate "$2")" "$3"; }
row "dd iflag=direct bs=4M (the drive alone)" "$dd_direct" "1.00"
row "cmp -n SIZE image device (cache dropped)" "$cmp_cached" "$(ratio "$cmp_cached" "$dd_direct")"
row "kelvara-verify -d image device" "$kelvara_plain" "$(ratio "$kelvara_plain" "$dd_direct")"
row "zstd -dc (the decoder alone)" "$zstd_alone" "$(ratio "$zstd_alone" "$dd_direct")"
row "kelvara-verify -d image.zst device" "$kelvara_zstd" "$(ratio "$kelvara_zstd" "$dd_direct")"
row "xz -dc -T0 (the decoder alone)" "$xz_alone" "$(ratio "$xz_alone" "$dd_direct")"
row "kelvara-verify -d image.xz device" "$kelvara_xz" "$(ratio "$kelvara_xz" "$xz_alone") of xz"
say ""
say "kelvara / dd iflag=direct: $(ratio "$kelvara_plain" "$dd_direct") (goal: at most 1.10)"
say "kelvara / cmp -n from a dropped cache: $(ratio "$kelvara_plain" "$cmp_cached") (goal: at most 0.50)"
