#!/usr/bin/env bash
# A disk image against the drive it was written to: loop devices larger than, as large as
# and smaller than the image, a device as the first path, two devices, a partition of a
# loop device with a partition table; a byte changed on the device while the page cache
# still holds the image's write; xz, gzip, zstd and bzip2 images, good, changed and cut
# short; a device that an unprivileged user cannot open. Skipped (77) without root, loop
# devices or the tools.
source "$(dirname "$0")/lib.sh"
PATH=$PATH:/usr/sbin:/sbin

[[ $(id -u) -eq 0 ]] || skip "needs root for loop devices"
for tool in losetup sfdisk cmp xz gzip zstd bzip2 python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

loops=()
cleanup() {
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# attach FILE [OPTION]: a new loop device holding FILE, in `loop`.
attach() {
  loop=$(losetup -f --show "$@" 2>/dev/null) || skip "no loop device"
  loops+=("$loop")
}

json_check() { python3 "$here/json_check.py" "$scratch/.stdout" "$@"; }
started=$'TT:TT:TT  Verify started.\n'
completed=$'TT:TT:TT  Verify completed!'
checking=$'Checking file data...\n'
same=$'The files HAVE the same SIZE and DATA!\n'"$completed"

# The image: a whole number of sectors that is no whole number of pages, so that the last
# read of the drive ends off the page size.
size=$((5 * 1024 * 1024 + 4608))
head -c "$size" /dev/urandom >disk.img
for name in larger equal smaller; do
  dd if=disk.img of=$name.back status=none
  case $name in
    larger) truncate -s 8M $name.back ;;
    smaller) truncate -s 4M $name.back ;;
  esac
  attach $name.back
  declare "$name=$loop"
done
past=$((8 * 1024 * 1024 - size))
past_line="The drive holds $past bytes past the image; they were not compared."

report "an image on a larger drive" 0 "$started$checking$past_line"$'\n'"$same" -d disk.img "$larger"
report "the quick check of an image on a larger drive" 0 \
  "$started$past_line"$'\n'"The image fits on the drive; its DATA were not compared."$'\n'"$completed" \
  disk.img "$larger"
report "an image on a drive of its size" 0 "$started$checking$same" -d disk.img "$equal"
report "the drive as the first path" 0 "$started$checking$past_line"$'\n'"$same" -d "$larger" disk.img
report "two drives: the shorter one's length" 0 \
  "$started${checking}The first drive holds $past bytes past the second; they were not compared."$'\n'"$same" \
  -d "$larger" "$equal"
for args in "-d" ""; do
  report "an image on a smaller drive ($args)" 1 \
    "${started}The image does not fit on the drive: it holds $size bytes, the drive 4194304!"$'\n'"$completed" \
    $args disk.img "$smaller"
done

case_name="the drive's read is proven and counted"
run --json --require-device-reads -d disk.img "$larger"
expect "exit status" 0 "$status"
json_check 0 "[]" "--device-reads=1,0,0" || fail "$case_name: JSON report"
case_name="a drive read through the cache is not proven"
run --json --cached -d disk.img "$larger"
expect "exit status" 0 "$status"
json_check 0 "[]" "--device-reads=0,1,0" --unproven-reason=cached-on-request ||
  fail "$case_name: JSON report"
# Other kinds against a drive are no image: the kinds rule holds for them.
mkfifo pipe
report "a FIFO against a drive" 1 "${started}The files are of different KINDS!"$'\n'"$completed" \
  -d pipe "$larger"

# A byte changed below the loop device while its page cache holds the image as written:
# the image is written through the device's cache and read back into it, then one page
# of the backing file is written past every cache.
truncate -s 8M warm.back
attach warm.back
warm=$loop
dd if=disk.img of="$warm" bs=1M status=none && sync
cat "$warm" >/dev/null
changed_at=$((3 * 1024 * 1024 + 777))
page=$((changed_at / 4096))
dd if=disk.img of=page bs=4096 skip=$page count=1 status=none
printf '\xA5' | dd of=page bs=1 seek=$((changed_at % 4096)) conv=notrunc status=none
cmp -s page <(dd if=disk.img bs=4096 skip=$page count=1 status=none) && printf '\x5A' |
  dd of=page bs=1 seek=$((changed_at % 4096)) conv=notrunc status=none
dd if=page of=warm.back bs=4096 seek=$page count=1 oflag=direct conv=notrunc status=none ||
  skip "no direct writes to the backing file"
if cmp -s -n "$size" disk.img "$warm"; then
  report "the cache says same, --cached agrees with it" 0 \
    "$started$checking$past_line"$'\n'"$same" --cached -d disk.img "$warm"
fi
report "a byte changed on the drive under a warm cache" 1 \
  "$started${checking}The data first differ at offset $changed_at."$'\n'"The files DO NOT have the same DATA!"$'\n'"$completed" \
  -d disk.img "$warm"
case_name="the changed byte in the JSON report"
run --json -d disk.img "$warm"
json_check 1 "[('data', 'file', '$warm', {'offset': $changed_at})]" || fail "$case_name: JSON report"

# A partition of a loop device with a partition table: 8 MiB from its first MiB.
truncate -s 16M parted.back
printf 'label: dos\nstart=2048, size=16384, type=83\n' | sfdisk -q parted.back >/dev/null ||
  skip "sfdisk cannot partition an image"
attach -P parted.back
partition=${loop}p1
# The kernel scans the table as the device is attached, and may need asking again.
poll_until 2 test -b "$partition" || { partx -u "$loop" 2>/dev/null; poll_until 5 test -b "$partition"; } ||
  skip "no partition device for $loop"
dd if=disk.img of="$partition" bs=1M conv=fsync status=none
report "an image on a partition" 0 "$started$checking$past_line"$'\n'"$same" -d disk.img "$partition"

# Compressed images, known by their first bytes whatever their names: good, changed and cut
# short; xz in blocks, so that its decoder works on several threads.
cp disk.img changed.img
printf 'X' | dd of=changed.img bs=1 seek=4242 conv=notrunc status=none
cmp -s disk.img changed.img && printf 'Y' | dd of=changed.img bs=1 seek=4242 conv=notrunc status=none
declare -A compress=([xz]="xz -T0 --block-size=1MiB -c" [gzip]="gzip -c" [zstd]="zstd -q -c"
  [bzip2]="bzip2 -c")
for format in xz gzip zstd bzip2; do
  ${compress[$format]} disk.img >"good.$format.bin"
  ${compress[$format]} changed.img >"changed.$format.bin"
  compressed=$(stat -c %s "good.$format.bin")
  head -c $((compressed / 2)) "good.$format.bin" >"cut.$format.bin"
  report "a good $format image" 0 \
    "$started${checking}The image was decompressed from $format: it holds $size bytes."$'\n'"$past_line"$'\n'"$same" \
    -d "good.$format.bin" "$larger"
  report "a changed $format image" 1 \
    "$started${checking}The data first differ at offset 4242."$'\n'"The files DO NOT have the same DATA!"$'\n'"$completed" \
    -d "changed.$format.bin" "$larger"
  case_name="a $format image cut short"
  run -d "cut.$format.bin" "$larger"
  expect "exit status" 1 "$status"
  [[ $out =~ "The $format image is cut short: its compressed data end at offset $((compressed / 2)), after "[0-9]+" bytes of the image!"$'\n'"Cannot read first file!" ]] ||
    fail "$case_name: $out"
done
report "a compressed image on a smaller drive" 1 \
  "$started${checking}The image does not fit on the drive: it holds more than the drive's 4194304 bytes!"$'\n'"$completed" \
  -d good.zstd.bin "$smaller"
case_name="a compressed image without Check Data"
run good.xz.bin "$larger"
expect "exit status" 2 "$status"
# Two compressed files are compared as the bytes they are.
cp good.gzip.bin copy.gzip.bin
cp good.gzip.bin other.gzip.bin
printf '\x00\xFF' | dd of=other.gzip.bin bs=1 seek=1000 conv=notrunc status=none
report "two compressed files" 0 "$started$checking$same" -d good.gzip.bin copy.gzip.bin
report "two compressed files that differ" 1 \
  "$started${checking}The files DO NOT have the same DATA!"$'\n'"$completed" -d good.gzip.bin other.gzip.bin

# A drive that an unprivileged user cannot open: the reason, on the drive's side.
unprivileged
chmod 644 disk.img
case_name="a drive that cannot be opened"
"${as_user[@]}" "$verify" -d disk.img "$larger" </dev/null >.stdout 2>.stderr
collect $?
expect "exit status" 1 "$status"
expect "stdout" \
  "${started}The drive cannot be opened: Permission denied!"$'\n'"Cannot read second file!"$'\n'"$completed"$'\n' "$out"
finish
