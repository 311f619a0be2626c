#!/usr/bin/env bash
# Names and times as copies change them, end to end: --json marks a MISSING or EXTRA name
# held on the other side in another Unicode form or case, and a time a whole number of hours
# off; closing lines on standard error, terminal or not, count them and name the option;
# --unicode-names,
# --ignore-case and --time-shift pair or forgive them, against a manifest too; bad values
# are refused.
source "$(dirname "$0")/lib.sh"

nfc=$'caf\xc3\xa9.txt'   # U+00E9
nfd=$'cafe\xcc\x81.txt'  # e and U+0301

# The closing lines of the copy below, which leave standard error in a log as they do on
# a terminal.
forms_hint="kelvara-verify: 2 MISSING or EXTRA names are held on the other side in another Unicode form (NFC or NFD, as copies from a Mac or through some SMB servers leave them); --unicode-names pairs them as one entry"
cases_hint="kelvara-verify: 3 MISSING or EXTRA names are held on the other side in another case (as a copy onto a case-insensitive file system leaves them: FAT, exFAT, NTFS, SMB, casefold folders); --ignore-case pairs them"
time_hint="kelvara-verify: 1 MODIFIED TIME differs by a whole number of hours (a drive that keeps local time, such as FAT or exFAT, after a change of time zone or daylight saving); --time-shift 1 counts such shifts as the same time"
collision="kelvara-verify: 1 MISSING or EXTRA name is held on the other side in another case (as a copy onto a case-insensitive file system leaves them: FAT, exFAT, NTFS, SMB, casefold folders): names that collide cannot all pair"

# json_case NAME STATUS EXPECTED STDERR ARG...: json_table, with STDERR (a line end added
# to each line) after the closing line on standard error.
json_case() {
  local lines
  lines=$(printf '%s\n' "${@:4:1}")
  json_table "$1" "$2" "$3" "${@:5}"
  expect "stderr" "$lines"$'\n' "$err"
  [[ -n $closing ]] || fail "$1: no closing line"
}

# A copy that went through a Mac (decomposed), onto a case-insensitive drive (one of Foo and
# foo kept), and a drive that keeps local time (an hour off).
new_trees
echo same >"one/$nfc"
echo same >"two/$nfd"
echo upper >one/Foo
echo lower >one/foo
echo lower >two/foo
mkdir one/Docs two/DOCS
echo doc >one/Docs/x
echo doc >two/DOCS/x
echo shifted >one/clock
echo shifted >two/clock
touch -d "2024-03-01 10:00:00" one/clock one/Foo one/foo two/foo one/Docs/x two/DOCS/x \
  "one/$nfc" "two/$nfd"
touch -d "2024-03-01 11:00:00" two/clock

json_case "marked by default" 1 "[
  (\"missing\", \"file\", \"two/$nfc\", {\"same_name_as\": \"$nfd\", \"name_differs_in\": \"unicode_form\"}),
  (\"extra\", \"file\", \"two/$nfd\", {\"same_name_as\": \"$nfc\", \"name_differs_in\": \"unicode_form\"}),
  (\"missing\", \"file\", \"two/Foo\", {\"same_name_as\": \"foo\", \"name_differs_in\": \"case\"}),
  (\"missing\", \"folder\", \"two/Docs\", {\"same_name_as\": \"DOCS\", \"name_differs_in\": \"case\"}),
  (\"extra\", \"folder\", \"two/DOCS\", {\"same_name_as\": \"Docs\", \"name_differs_in\": \"case\"}),
  (\"time\", \"file\", \"two/clock\", {\"time_shift_hours\": 1})]" \
  "$forms_hint"$'\n'"$cases_hint"$'\n'"$time_hint" one two

json_case "paired and forgiven on request" 1 \
  "[(\"missing\", \"file\", \"two/Foo\", {\"same_name_as\": \"foo\", \"name_differs_in\": \"case\"})]" \
  "$collision" --unicode-names --ignore-case --time-shift 1 one two

case_name="the texts of the report stay as they are"
run one two
expect "exit status" 1 "$status"
for line in "The following file is MISSING in path 2:
  two/$nfc" "The following file is EXTRA in path 2:
  two/$nfd" "The following file does not have the same MODIFIED TIME:
  two/clock"; do
  [[ $out == *"$line"* ]] || fail "$case_name: no '$line' in: $out"
done

case_name="a paired folder is walked under the second name"
echo dox >two/DOCS/x
touch -d "2024-03-01 10:00:00" two/DOCS/x
run --ignore-case -d one two
expect "exit status" 1 "$status"
[[ $out == *"The following file does not have the same DATA:
  two/DOCS/x"* ]] || fail "$case_name: no DATA finding under two/DOCS/x in: $out"
echo doc >two/DOCS/x
touch -d "2024-03-01 10:00:00" two/DOCS/x

# The same copy against a manifest of the original.
"$verify" --write-manifest one.kvm one >/dev/null 2>&1 || fail "cannot write one.kvm"
case_name="against a manifest: marked by default"
run --json --manifest one.kvm two
expect "exit status" 1 "$status"
for mark in "\"same_name_as\":\"$nfd\"" '"same_name_as":"foo"' '"time_shift_hours":1'; do
  [[ $out == *"$mark"* ]] || fail "$case_name: no $mark in: $out"
done
case_name="against a manifest: paired and forgiven on request"
run --json --manifest one.kvm --unicode-names --ignore-case --time-shift 1 two
expect "exit status" 1 "$status"
python3 "$here/json_check.py" .stdout 1 \
  "[(\"missing\", \"file\", \"two/Foo\", {\"same_name_as\": \"foo\", \"name_differs_in\": \"case\"})]" ||
  fail "$case_name: the JSON report is not as expected"

# The closing lines on a terminal: counted, with the option that pairs or forgives them.
case_name="closing lines on a terminal"
python3 "$here/on_terminal.py" tty.txt - "$verify" one two
expect "exit status" 1 "$?"
for said in "2 MISSING or EXTRA names are held on the other side in another Unicode form" \
  "--unicode-names pairs them" "3 MISSING or EXTRA names are held on the other side in another case" \
  "; --ignore-case pairs them" "1 MODIFIED TIME differs by a whole number of hours" \
  "--time-shift 1 counts"; do
  grep -qF -- "$said" tty.txt || fail "$case_name: no '$said' in: $(cat tty.txt)"
done
case_name="closing lines with the options: only the collision is left"
python3 "$here/on_terminal.py" tty.txt - "$verify" --unicode-names --ignore-case --time-shift 1 one two
expect "exit status" 1 "$?"
grep -qF "1 MISSING or EXTRA name is held on the other side in another case" tty.txt ||
  fail "$case_name: the collision is not counted: $(cat tty.txt)"
grep -qF -e "Unicode form" -e "whole number of hours" tty.txt &&
  fail "$case_name: paired names or forgiven times are counted: $(cat tty.txt)"
case_name="closing lines off a terminal, as a log of a run from cron keeps them"
run one two
expect "stderr" "$forms_hint"$'\n'"$cases_hint"$'\n'"$time_hint"$'\n' "$err"
[[ -n $closing ]] || fail "$case_name: no closing line"
case_name="no closing lines with --quiet"
run -q one two
expect "stderr" "" "$err"
expect "closing line" "" "$closing"

# Values that cannot be used.
for bad in "--time-shift 0" "--time-shift 27" "--time-shift 1,x" "--time-shift=,1" "--time-shift -1"; do
  case_name="refused: $bad"
  # shellcheck disable=SC2086
  run $bad one two
  expect "exit status" 2 "$status"
  [[ $err == *"invalid time shift"* ]] || fail "$case_name: standard error holds: $err"
done
case_name="--time-shift 1,2,3 is accepted"
run --time-shift 1,2,3 --json one two
expect "exit status" 1 "$status"
case_name="the name rules are for verifications"
run --write-manifest x.kvm --ignore-case one
expect "exit status" 2 "$status"
[[ $err == *"--ignore-case is for verifications"* ]] || fail "$case_name: standard error holds: $err"

finish
