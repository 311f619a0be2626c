#!/usr/bin/env bash
# Exit statuses 1 and 2 beyond plain findings, the same-path question, and the choice
# between single-file and folder verification. (0 and 1 with their reports: report_test;
# 2 for usage errors: usage_test; 3: stop_test, limit_test, closed_pipe_test.)
source "$(dirname "$0")/lib.sh"

start='TT:TT:TT  Verify started.'
completed='TT:TT:TT  Verify completed!'
folders_match="$start
Checking Folders and File Sizes/Modified times...
All files and folders in the first path exist in the second
path and have the same SIZE and MODIFIED TIME!.
$completed
"
# same_path_note folder|file
same_path_note() {
  printf 'kelvara-verify: PATH1 and PATH2 lead to the same %s; nothing was compared' "$1"
  printf ' (--yes compares anyway)\n'
}

new_trees
echo data >one/f
cp -p one/f two/f
echo 1234 >file1

# Pre-flight failures: status 2, and the message gets its line end on standard output.
case_name="first file missing"
run nowhere file1
expect_run 2 "$start
The first file does not exist!
Verify aborted.
" ""

case_name="second folder missing"
run one nowhere
expect_run 2 "$start
The second folder does not exist!
Verify aborted.
" ""

case_name="first path empty"
run "" file1
expect_run 2 "$start
The first file is not specified!
Verify aborted.
" ""

case_name="second folder empty"
run -F one ""
expect_run 2 "$start
The second folder is invalid!
Verify aborted.
" ""

# The same path twice, standard input not a terminal: the answer is no, nothing is
# printed on standard output, and standard error says why.
for mode in -F -f; do
  case_name="same path twice, no terminal ($mode)"
  path=one what=folder
  [[ $mode == -f ]] && path=file1 what=file
  run $mode "$path" "$path"
  expect_run 2 "" "$(same_path_note $what)"$'\n'
done

case_name="same path twice with --yes"
run --yes one one
expect_run 0 "$folders_match" ""

case_name="same path twice with -y, single file"
run -y file1 file1
expect_run 0 "$start
The files have the same SIZE and MODIFIED TIMES!.
$completed
" ""

# Standard input a terminal: the question is asked there. `script` gives the verifier a
# terminal and types the answer into it.
for answer in y yes Y n no "" x; do
  case_name="same path asked on a terminal, answer '$answer'"
  printf '%s\n' "$answer" | script -qec "'$verify' -q one one" /dev/null >terminal.txt 2>&1
  status=$?
  want=2
  [[ $answer == [yY]* ]] && want=0
  expect "exit status" $want $status
  grep -q 'Continue anyway? \[y/N\]' terminal.txt || fail "$case_name: no question asked"
  grep -q 'Verify completed!' terminal.txt
  expect "ran to completion" $((want == 0 ? 0 : 1)) $?
done

case_name="same path asked on a terminal, input ends"
script -qec "'$verify' -q one one" /dev/null </dev/null >terminal.txt 2>&1
expect "exit status" 2 $?

# Mode: folder when PATH1 is a folder or a link to one, else single file; -f and -F force.
ln -s one link-to-one
case_name="link to a folder picks folder verification"
run link-to-one two
expect "exit status" 0 "$status"
expect "second line" "Checking Folders and File Sizes/Modified times..." "$(sed -n 2p <<<"$out")"

# A path of the other kind than the mode's is one that does not exist: nothing under a
# file could be listed, and a folder's status is no file's.
case_name="--folder on two files"
cp -p file1 file2
run --folder file1 file2
expect_run 2 "$start
The first folder does not exist!
Verify aborted.
" ""

case_name="a folder against a file, with the data check"
run -d one file1
expect_run 2 "$start
The second folder does not exist!
Verify aborted.
" ""

case_name="a folder against a file of its name, within the trees"
mkdir -p kinds1/e kinds2
printf data >kinds2/e
run -d kinds1 kinds2
expect_run 1 "$start
Checking Folders and File Sizes...
The following folder is MISSING in path 2:
  kinds2/e
The following file is EXTRA in path 2:
  kinds2/e
Checking file data...
$completed
" ""

case_name="--file on two folders"
mkdir -p empty1 empty2
touch -t 202001010000 empty1 empty2
run --file empty1 empty2
expect_run 2 "$start
The first file does not exist!
Verify aborted.
" ""

case_name="paths that begin with '-' after --"
cp -p file1 ./-first
cp -p file1 ./-second
run -q -- -first -second
expect_run 0 "$start
The files have the same SIZE and MODIFIED TIMES!.
$completed
" ""

# A folder that cannot be listed is a difference (status 1), not a failure to start.
# Root reads everything, so the run drops to nobody for this case.
new_trees
mkdir one/locked two/locked
touch one/locked/f two/locked/f
chmod 000 one/locked two/locked
unprivileged
case_name="folders that cannot be listed"
if ! "${as_user[@]}" "$verify" --version >/dev/null; then
  fail "$case_name: cannot run the verifier as an unprivileged user"
else
  "${as_user[@]}" "$verify" one two </dev/null >.stdout 2>.stderr
  status=$?
  out=$(untime <.stdout)
  expect "exit status" 1 "$status"
  expect "stdout" "$start
Checking Folders and File Sizes/Modified times...
Error listing following folder:
  one/locked
Error listing following folder:
  two/locked
$completed" "$out"
  expect "stderr" "" "$(without_closing .stderr)"
fi

finish
