#!/usr/bin/env bash
# The report on standard output, exactly: one run per case on the small trees of
# fixtures.sh, with line ends as LF, paths as given and every kind of finding.
source "$(dirname "$0")/lib.sh"
source "$here/fixtures.sh"

start='TT:TT:TT  Verify started.'
structure='Checking Folders and File Sizes/Modified times...'
completed='TT:TT:TT  Verify completed!'

fixture_missing_extra
report "missing file, extra file, extra folder" 1 "$start
$structure
The following file is MISSING in path 2:
  two/a/b/gone.txt
The following file is EXTRA in path 2:
  two/a/new.txt
The following folder is EXTRA in path 2:
  two/xdir
$completed" one two

fixture_missing_folder
report "missing folder (not entered), extra file" 1 "$start
$structure
The following folder is MISSING in path 2:
  two/a/gone
The following file is EXTRA in path 2:
  two/new.txt
$completed" one two

fixture_size
report "size" 1 "$start
$structure
The following file does not have the same SIZE:
  two/a/size.txt
$completed" one two

fixture_time
report "modified time" 1 "$start
$structure
The following file does not have the same MODIFIED TIME:
  two/time.txt
$completed" one two

# With Check Data the times are not compared, the contents are.
fixture_data
report "data (check data)" 1 "$start
Checking Folders and File Sizes...
Checking file data...
The following file does not have the same DATA:
  two/a/data.txt
$completed" --check-data one two

fixture_match
report "folders that match" 0 "$start
$structure
All files and folders in the first path exist in the second
path and have the same SIZE and MODIFIED TIME!.
$completed" one two

fixture_match_by_data
report "folders that match by data" 0 "$start
Checking Folders and File Sizes...
Checking file data...
All files and folders in the first path exist in the second
path and have the same SIZE and DATA!.
$completed" -d one two

# Paths go into the report byte for byte: a blank, a byte that is not UTF-8, the
# trailing "/" of the command line.
fixture_odd_name
report "a name that is not UTF-8, paths with a trailing /" 1 "$start
$structure
The following file is MISSING in path 2:
  two/$odd
$completed" one/ two/

# Single files.
fixture_files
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
