#!/usr/bin/env bash
# Names that hold terminal controls: on a terminal each path in the report is escaped, so
# that no control sequence reaches the terminal and the name reads back; through a pipe the
# report keeps the names byte for byte.
source "$(dirname "$0")/lib.sh"

start='TT:TT:TT  Verify started.'
structure='Checking Folders and File Sizes/Modified times...'
completed='TT:TT:TT  Verify completed!'

# on_terminal ARG...: as `run`, with standard output on a pseudo-terminal.
on_terminal() {
  python3 "$here/on_terminal.py" "$scratch/.stdout" "$scratch/.stderr" "$verify" "$@"
  collect $?
}

# missing_report PATH: the report of a run that finds PATH missing from the copy.
missing_report() {
  printf '%s\n' "$start" "$structure" "The following file is MISSING in path 2:" "  $1" \
    "$completed"
}

# name_case WHAT NAME SHOWN: NAME, missing from the copy, is SHOWN on a terminal in a UTF-8
# locale, and is written as it is through a pipe.
name_case() {
  local name=$2 shown=$3
  new_trees
  echo x >"one/$name"
  case_name="$1, on a terminal"
  LC_ALL=C.UTF-8 on_terminal one two
  expect_run 1 "$(missing_report "two/$shown")"$'\n' ""
  case_name="$1, through a pipe"
  LC_ALL=C.UTF-8 run one two
  expect_run 1 "$(missing_report "two/$name")"$'\n' ""
}

name_case "title and colour sequences" $'evil\e]0;TITLE\a\e[31mred' 'evil\x1b]0;TITLE\x07\x1b[31mred'
name_case "bell" $'bell\a' 'bell\x07'
name_case "carriage return" $'cr\rover' 'cr\rover'
name_case "a carriage return at the end" $'end\r' 'end\r'
name_case "a lone C1 byte (CSI)" $'csi\x9b31mred' 'csi\x9b31mred'
name_case "a C1 control written as UTF-8 (NEL)" $'nel\xc2\x85' 'nel\xc2\x85'
name_case "invalid UTF-8" $'latin\xe9.txt' 'latin\xe9.txt'
name_case "a backslash" 'back\x1bslash' 'back\\x1bslash'
name_case "a newline" $'new\nline' 'new\nline'
name_case "plain non-ASCII stays" $'caf\xc3\xa9 \xe6\x97\xa5' $'caf\xc3\xa9 \xe6\x97\xa5'

# A terminal whose locale is not UTF-8 cannot be trusted with any byte from 0x80 up.
new_trees
echo x >$'one/caf\xc3\xa9'
case_name="non-ASCII in the C locale"
LC_ALL=C on_terminal one two
expect_run 1 "$(missing_report 'two/caf\xc3\xa9')"$'\n' ""

# A missing folder, below a second folder whose own name holds a tab: the whole path is
# escaped, the message around it is not.
new_trees
mkdir $'one/d\e[1m' $'tw\to'
case_name="a missing folder"
LC_ALL=C.UTF-8 on_terminal one $'tw\to'
expect_run 1 "$(printf '%s\n' "$start" "$structure" "The following folder is MISSING in path 2:" \
  '  tw\to/d\x1b[1m' "$completed")"$'\n' ""
rm -rf $'tw\to'

# stderr_case WHAT SHOWN RAW ARG...: a run that fails before it starts says so on standard
# error, with the name it names SHOWN escaped when standard error is a terminal, and RAW, as
# it is, through a pipe.
stderr_case() {
  local what=$1 shown=$2 raw=$3
  shift 3
  new_trees
  case_name="$what, on a terminal"
  : >"$scratch/.stderr"
  LC_ALL=C.UTF-8 python3 "$here/on_terminal.py" "$scratch/.stdout" - "$verify" "$@"
  collect $?
  expect_run 2 "$shown"$'\n' ""
  case_name="$what, through a pipe"
  LC_ALL=C.UTF-8 run "$@"
  expect_run 2 "" "$raw"$'\n'
}

stderr_case "a manifest that cannot be read" \
  'kelvara-verify: m\x1b[31m cannot be read: No such file or directory' \
  $'kelvara-verify: m\e[31m cannot be read: No such file or directory' \
  --manifest $'m\e[31m' one
stderr_case "a manifest that cannot be written" \
  "kelvara-verify: cannot write the manifest 'no\\x07dir/m': No such file or directory" \
  $'kelvara-verify: cannot write the manifest \'no\adir/m\': No such file or directory' \
  --write-manifest $'no\adir/m' one

# The JSON report escapes by its own rules, on a terminal too.
new_trees
echo x >$'one/j\e'
case_name="--json on a terminal"
LC_ALL=C.UTF-8 on_terminal --json one two
[[ $out == *'"two/j\u001b"'* ]] || fail "$case_name: the name is not as JSON escapes it: $out"

finish
