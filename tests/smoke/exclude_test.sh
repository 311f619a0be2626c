#!/usr/bin/env bash
# -x / --exclude on the command line: repeatable, in both spellings, in both trees and in
# both passes, and never applied to the two paths given.
source "$(dirname "$0")/lib.sh"

start='TT:TT:TT  Verify started.'
structure='Checking Folders and File Sizes/Modified times...'
completed='TT:TT:TT  Verify completed!'

# A backup on a stick: what the system and the desktop keep there, a temporary file and a
# changed cache on each side, and one real difference.
new_trees
mkdir -p one/lost+found/x one/docs two/docs two/.Trash-1000/files two/cache one/cache
echo a >one/docs/a.txt
cp -p one/docs/a.txt two/docs/a.txt
echo tmp >one/docs/edit.tmp
echo tmp >two/.Trash-1000/files/old.txt
echo 1 >one/cache/c
echo 22 >two/cache/c
echo only >one/docs/report.txt

case_name="without exclusions"
run one two
expect_run 1 "$start
$structure
$(for name in $(ls -U one); do
  case $name in
    lost+found) printf 'The following folder is MISSING in path 2:\n  two/lost+found\n' ;;
    cache) printf 'The following file does not have the same SIZE:\n  two/cache/c\n' ;;
    docs) ls -U one/docs | while read -r f; do
      [[ $f == a.txt ]] || printf 'The following file is MISSING in path 2:\n  two/docs/%s\n' "$f"
    done ;;
  esac
done)
The following folder is EXTRA in path 2:
  two/.Trash-1000
$completed
" ""

want="$start
$structure
The following file is MISSING in path 2:
  two/docs/report.txt
$completed
"
case_name="-x three times"
run -x lost+found -x '.Trash-*' -x '*.tmp' -x cache one two
expect_run 1 "$want" ""

case_name="--exclude= and --exclude, mixed with -xPATTERN"
run --exclude=lost+found --exclude '.Trash-*' -x'*.tmp' one two --exclude=cache
expect_run 1 "$want" ""

case_name="excluded in the data pass too"
echo 1 >two/cache/c
echo changed >one/cache/c2
echo CHANGED >two/cache/c2
run -d -x lost+found -x '.Trash-*' -x '*.tmp' -x cache -x report.txt one two
expect_run 0 "$start
Checking Folders and File Sizes...
Checking file data...
All files and folders in the first path exist in the second
path and have the same SIZE and DATA!.
$completed
" ""

case_name="the paths given are compared whatever their names"
run -x one -x two -x '*' -d one/docs/a.txt two/docs/a.txt
expect "exit status" 0 "$status"
run -x '*' -x one one two
expect "exit status" 0 "$status"
run -x two one two
expect "exit status" 1 "$status"

finish
