#!/usr/bin/env bash
# A copy on a real FAT file system, mounted through FUSE with fusefat: FAT keeps modified
# times in 2-second steps, so a faithful copy must verify as the same, while a file really
# changed still shows, and --modify-window replaces the rule. Skipped (77) where the tools
# are missing or the machine does not allow FUSE mounts.
source "$(dirname "$0")/lib.sh"
PATH=$PATH:/usr/sbin:/sbin

for tool in fusefat mkfs.fat; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -c /dev/fuse && -r /dev/fuse && -w /dev/fuse ]] || skip "no usable /dev/fuse"

mkfs.fat -C -F 16 fat.img 16384 >/dev/null || skip "cannot make a FAT image"
mkdir fat
# fusefat talks on standard output; its own failure is the answer to "is FUSE allowed".
fusefat -o rw+ fat.img fat >/dev/null 2>&1 || skip "cannot mount a FAT image with fusefat"
trap '{ fusermount -u "$scratch/fat" || umount "$scratch/fat"; } 2>/dev/null; rm -rf "$scratch"' EXIT
[[ $(awk -v dir="$scratch/fat" '$5 == dir { for (i = 7; $i != "-"; i++); print $(i + 1) }' \
  /proc/self/mountinfo) == fuse.fusefat ]] || fail "the image is not mounted as fuse.fusefat"

start='TT:TT:TT  Verify started.'
structure='Checking Folders and File Sizes/Modified times...'
completed='TT:TT:TT  Verify completed!'
same_tree="All files and folders in the first path exist in the second
path and have the same SIZE and MODIFIED TIME!."

# The original: odd and even seconds, with and without a fraction, in two folders.
mkdir -p one/sub
stamps=("10:10:11.7" "10:10:10" "10:10:13.25" "10:10:12.999" "23:59:59.5")
for i in "${!stamps[@]}"; do
  echo "file $i" >"one/f$i"
  echo "sub $i" >"one/sub/g$i"
  touch -d "2024-03-01 ${stamps[$i]}" "one/f$i" "one/sub/g$i"
done
touch -d "2024-03-01 10:10:11.7" one/single
cp -r --preserve=timestamps one fat/copy || fail "cannot copy onto the FAT image"

case_name="a faithful copy on FAT"
run one fat/copy
expect_run 0 "$start
$structure
$same_tree
$completed
" ""

case_name="a single file copied onto FAT"
run one/f0 fat/copy/f0
expect_run 0 "$start
The files have the same SIZE and MODIFIED TIMES!.
$completed
" ""

case_name="the copy compared with its original, FAT on the first side"
run fat/copy one
expect "exit status" 0 "$status"

case_name="--modify-window 0 compares exactly"
run --modify-window 0 one/f0 fat/copy/f0
expect_run 1 "$start
The files have different MODIFIED TIMES!
$completed
" ""

case_name="a file two seconds off on FAT still differs"
touch -d "2024-03-01 10:10:14" fat/copy/sub/g0
run one fat/copy
expect_run 1 "$start
$structure
The following file does not have the same MODIFIED TIME:
  fat/copy/sub/g0
$completed
" ""

case_name="--modify-window 3 forgives it"
run --modify-window=3 one fat/copy
expect "exit status" 0 "$status"

# Hour shifts: FAT keeps local time, so after a change of daylight saving or of time zone a
# good copy is whole hours off, give or take FAT's 2 seconds (+3601 is kept as +3600).
shifted_copy fat "$(date -d "2024-03-01 10:10:10" +%s)"
json_table "hour shifts on FAT, explained" 1 '[
  ("time", "file", "fat/shifted/s3600", {"time_shift_hours": 1}),
  ("time", "file", "fat/shifted/s-3600", {"time_shift_hours": -1}),
  ("time", "file", "fat/shifted/s7200", {"time_shift_hours": 2}),
  ("time", "file", "fat/shifted/s3601", {"time_shift_hours": 1})]' shifted fat/shifted
json_table "hour shifts on FAT, --time-shift 1" 1 '[
  ("time", "file", "fat/shifted/s7200", {"time_shift_hours": 2})]' \
  --time-shift 1 shifted fat/shifted
json_table "hour shifts on FAT, --time-shift 1,2" 0 '[]' --time-shift 1,2 shifted fat/shifted

# Foo and foo copied onto FAT: the drive keeps one name, and the lookup of either finds it.
mkdir fat/cased
merged_names fat "the FAT image"

# On a terminal, the closing lines count the name merged apart: no option pairs it, so the
# hint that --ignore-case pairs names held in another case is not given for it.
case_name="closing lines of a name merged on FAT"
python3 "$here/on_terminal.py" tty.txt - "$verify" sized fat/sized
expect "exit status" 1 "$?"
grep -qF "1 MISSING name was merged on PATH2 into a name that differs only in case" tty.txt ||
  fail "$case_name: the merged name is not counted: $(cat tty.txt)"
grep -qF -e "--ignore-case pairs them" -e "held on the other side in another case" tty.txt &&
  fail "$case_name: the merged name is counted as one --ignore-case pairs: $(cat tty.txt)"

finish
