#!/usr/bin/env bash
# The report on standard output, exactly: one run per case on small trees, with line ends
# as LF, paths as given and every kind of finding. A folder with a finding holds no other
# entry that reports, so that the order never depends on how the file system lists.
source "$(dirname "$0")/lib.sh"

old=202001010000  # two modified times for files that must differ in time only
new=202101010000

start='TT:TT:TT  Verify started.'
structure='Checking Folders and File Sizes/Modified times...'
completed='TT:TT:TT  Verify completed!'

# report NAME STATUS EXPECTED_STDOUT ARG...: runs and checks one case.
report() {
  case_name=$1
  local want_status=$2 want_out=$3
  shift 3
  run "$@"
  expect_run "$want_status" "$want_out"$'\n' ""
}

new_trees
mkdir -p one/a/b two/a/b two/xdir
echo gone >one/a/b/gone.txt
echo new >two/a/new.txt
report "missing file, extra file, extra folder" 1 "$start
$structure
The following file is MISSING in path 2:
  two/a/b/gone.txt
The following file is EXTRA in path 2:
  two/a/new.txt
The following folder is EXTRA in path 2:
  two/xdir
$completed" one two

new_trees
mkdir -p one/a/gone/inner two/a
echo new >two/new.txt
report "missing folder (not entered), extra file" 1 "$start
$structure
The following folder is MISSING in path 2:
  two/a/gone
The following file is EXTRA in path 2:
  two/new.txt
$completed" one two

new_trees
mkdir one/a two/a
echo 1 >one/a/size.txt
echo 22 >two/a/size.txt
touch -t $old one/a/same.txt two/a/same.txt
report "size" 1 "$start
$structure
The following file does not have the same SIZE:
  two/a/size.txt
$completed" one two

new_trees
echo same >one/time.txt
echo same >two/time.txt
touch -t $old one/time.txt
touch -t $new two/time.txt
report "modified time" 1 "$start
$structure
The following file does not have the same MODIFIED TIME:
  two/time.txt
$completed" one two

# With Check Data the times are not compared, the contents are.
new_trees
mkdir one/a two/a
echo abc >one/a/data.txt
echo abd >two/a/data.txt
touch -t $old one/a/data.txt
touch -t $new two/a/data.txt
report "data (check data)" 1 "$start
Checking Folders and File Sizes...
Checking file data...
The following file does not have the same DATA:
  two/a/data.txt
$completed" --check-data one two

new_trees
mkdir -p one/a/b two/a/b
echo same >one/a/b/f.txt
cp -p one/a/b/f.txt two/a/b/f.txt
report "folders that match" 0 "$start
$structure
All files and folders in the first path exist in the second
path and have the same SIZE and MODIFIED TIME!.
$completed" one two

touch -t $new two/a/b/f.txt
report "folders that match by data" 0 "$start
Checking Folders and File Sizes...
Checking file data...
All files and folders in the first path exist in the second
path and have the same SIZE and DATA!.
$completed" -d one two

# Paths go into the report byte for byte: a blank, a byte that is not UTF-8, the
# trailing "/" of the command line.
new_trees
odd=$'na me\xff.txt'
echo x >"one/$odd"
report "a name that is not UTF-8, paths with a trailing /" 1 "$start
$structure
The following file is MISSING in path 2:
  two/$odd
$completed" one/ two/

# Single files.
echo 1234 >f1
cp -p f1 f2
echo 12345 >longer
echo 4321 >other
touch -r f1 other
cp f1 later
touch -t $new later
report "files that match" 0 "$start
The files have the same SIZE and MODIFIED TIMES!.
$completed" f1 f2
report "files of different sizes" 1 "$start
The files have different SIZES!
$completed" f1 longer
report "files of different modified times" 1 "$start
The files have different MODIFIED TIMES!
$completed" f1 later
report "files that match by data" 0 "$start
Checking file data...
The files HAVE the same SIZE and DATA!
$completed" -d f1 later
report "files whose data differ" 1 "$start
Checking file data...
The files DO NOT have the same DATA!
$completed" -d f1 other

finish
