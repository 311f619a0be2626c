#!/usr/bin/env bash
# Whole disks: a tree with proc, sysfs and a tmpfs mounted inside it, against a copy that
# holds empty folders in their places, as rsync -ax leaves them. The kernel's file systems
# are compared as entries but not walked, so the run ends, green; the tmpfs holds real
# files, which --one-file-system leaves out. A folder that holds entries against one that
# is not walked is reported. Skipped (77) where mounts are not allowed.
source "$(dirname "$0")/lib.sh"
PATH=$PATH:/usr/sbin:/sbin

[[ $(id -u) -eq 0 ]] || skip "mounts need root"

mounted=()
# Unmounts what the test mounted, deepest first, then removes the scratch folder without
# ever crossing into a file system that is still mounted.
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null
  done
  rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT
# mount_at TYPE FOLDER: mounts a new file system of TYPE at FOLDER, or skips the test.
mount_at() {
  mkdir -p "$2"
  mount -t "$1" "$1" "$2" 2>/dev/null || skip "cannot mount $1 here"
  mounted+=("$scratch/$2")
}

start='TT:TT:TT  Verify started.'
structure='Checking Folders and File Sizes/Modified times...'
data='Checking file data...'
completed='TT:TT:TT  Verify completed!'
same_times="All files and folders in the first path exist in the second
path and have the same SIZE and MODIFIED TIME!."
same_data="All files and folders in the first path exist in the second
path and have the same SIZE and DATA!."

# A run that does not end within the bound exits 124 and fails its case.
printf '#!/bin/sh\nexec timeout 60 "%s" "$@"\n' "$verify" >bounded
chmod +x bounded
verify=$scratch/bounded

# The original: files, a link to its proc, and the three mounts.
mkdir -p one/etc/sub two
echo conf >one/etc/sub/conf
echo top >one/top.txt
ln -s proc one/procs
mount_at proc one/proc
mount_at sysfs one/sys
mount_at tmpfs one/data
echo "only on the tmpfs" >one/data/kept.txt
mkdir one/data/inner
echo deeper >one/data/inner/deep.txt
# The copy, as rsync -ax makes it: the mount points as empty folders.
cp -ax one/. two/ || fail "cannot copy the tree"
[[ -d two/proc && -d two/sys && -d two/data &&
  -z $(find two/proc two/sys two/data -mindepth 1 -print -quit) ]] ||
  fail "the copy does not hold the mount points as empty folders"

missing_on_tmpfs=$(ls -U one/data | while read -r name; do
  case $name in
    kept.txt) printf 'The following file is MISSING in path 2:\n  two/data/kept.txt\n' ;;
    inner) printf 'The following folder is MISSING in path 2:\n  two/data/inner\n' ;;
  esac
done)

case_name="without --one-file-system: proc and sysfs passed over, the tmpfs walked"
run -F one two
expect_run 1 "$start
$structure
$missing_on_tmpfs
$completed
" ""

case_name="the same with Check Data"
run -F -d one two
expect_run 1 "$start
Checking Folders and File Sizes...
$missing_on_tmpfs
$data
$completed
" ""

case_name="--one-file-system: the tmpfs is passed over too"
run -F --one-file-system one two
expect_run 0 "$start
$structure
$same_times
$completed
" ""

case_name="--one-file-system with Check Data"
run -F -d --one-file-system one two
expect_run 0 "$start
Checking Folders and File Sizes...
$data
$same_data
$completed
" ""

case_name="the copy against its original: the kernel's file systems on the second side"
run -F two one
expect_run 1 "$start
$structure
$(ls -U one/data | while read -r name; do
  case $name in
    kept.txt) printf 'The following file is EXTRA in path 2:\n  one/data/kept.txt\n' ;;
    inner) printf 'The following folder is EXTRA in path 2:\n  one/data/inner\n' ;;
  esac
done)
$completed
" ""

case_name="the copy against its original with --one-file-system"
run -F --one-file-system two one
expect "exit status" 0 "$status"

case_name="a mount point present on one side only is one finding"
rmdir two/sys
run -F --one-file-system one two
expect_run 1 "$start
$structure
The following folder is MISSING in path 2:
  two/sys
$completed
" ""
mkdir two/sys

# Each side is judged against its own top: a backup on a disk of its own is walked whole.
mount_at tmpfs disk
cp -a one/etc one/top.txt disk/
echo changed >disk/etc/sub/conf
case_name="--one-file-system walks a second tree that lies on another device"
run -F --one-file-system one/etc disk/etc
expect_run 1 "$start
$structure
The following file does not have the same SIZE:
  disk/etc/sub/conf
$completed
" ""

# A folder that holds entries against one that is not walked is never passed in silence:
# its block names it (in the path that holds the entries), a closing line and the JSON
# summary say which path, and the run is not green.
json_check() { python3 "$here/json_check.py" "$scratch/.stdout" "$@"; }
mkdir -p held/p kernel/p
echo data >held/p/data.txt
mkdir -p kernel/p
if mount -t mqueue mqueue kernel/p 2>/dev/null; then
  mounted+=("$scratch/kernel/p")
else
  mount_at proc kernel/p  # another of the kernel's own where mqueue cannot be mounted
fi
case_name="a kernel's file system in the copy where the original holds a file"
run -F held kernel
expect_run 1 "$start
$structure
The following folder of path 1 holds entries that were not compared:
  held/p
$completed
" "kelvara-verify: 1 folder of PATH1 holds entries that were not compared: the folder \
against it lies on a file system that is not walked (a kernel's own, or another with \
--one-file-system)
"
case_name="the same in JSON"
run -F --json held kernel
json_check 1 "[]" "--not-compared=1,0" || fail "$case_name: JSON report"

mkdir -p mounted/m plain/m
mount_at tmpfs mounted/m
echo x >plain/m/x
echo y >plain/m/y
case_name="--one-file-system: a mount in the first tree, a folder holding files in the second"
run -F --one-file-system mounted plain
expect "exit status" 1 "$status"
expect "stdout" "$start
$structure
The following folder of path 2 holds entries that were not compared:
  plain/m
$completed
" "$out"
[[ $err == "kelvara-verify: 1 folder of PATH2 holds entries that were not compared:"* ]] ||
  fail "$case_name: no closing line for PATH2: $err"
case_name="the same in JSON"
run -F --one-file-system --json mounted plain
json_check 1 "[]" "--not-compared=0,1" || fail "$case_name: JSON report"
case_name="-q leaves the closing line out, not the verdict"
run -F -q --one-file-system mounted plain
expect "exit status" 1 "$status"
expect "stderr" "" "$err"
case_name="against a manifest of the first tree written with --one-file-system"
echo kept >mounted/m/kept
run --one-file-system --write-manifest mounted.kvm mounted
expect "exit status of the writing" 0 "$status"
run -F --manifest mounted.kvm plain
expect "exit status" 1 "$status"
[[ $out == *"The following folder of path 2 holds entries that were not compared:
  plain/m
"* ]] || fail "$case_name: plain/m not reported"
rm plain/m/x plain/m/y
run -F --manifest mounted.kvm plain
expect "exit status against an empty folder" 0 "$status"

# A run whose own path lies on the kernel's file system walks it as asked.
mkdir -p proc-copy/net
case_name="a first path on proc is walked"
run -F one/proc/self proc-copy
expect "exit status" 1 "$status"
[[ $out == *"MISSING in path 2:
  proc-copy/net/dev
"* ]] || fail "$case_name: proc-copy/net/dev not reported as MISSING"

finish
