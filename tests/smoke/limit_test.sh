#!/usr/bin/env bash
# The report cap: with --limit the run stops at the first finding that does not fit, the
# overflow line is last and the status is 3; without it there is no cap at all.
source "$(dirname "$0")/lib.sh"

# 400 files missing from the second tree: about 22,000 characters of findings.
mkdir one two
(cd one && touch f{001..400})

overflow='TT:TT:TT  VERIFY TERMINATED - EXCESS ERRORS!'

for spelling in "--limit 9999" "--limit=9999" "-l 9999" "-ql9999"; do
  case_name="$spelling"
  run $spelling one two
  expect "exit status" 3 "$status"
  expect "stderr" "" "$err"
  expect "last line" "$overflow" "$(tail -n 1 <<<"${out%$'\n'}")"
  grep -q 'Verify completed!' <<<"$out" && fail "$case_name: the run went on to completion"
  findings=$(grep -c 'is MISSING in path 2' <<<"$out")
  ((findings > 0 && findings < 400)) || fail "$case_name: $findings findings shown"
  # The log counts CR LF, two characters per line end, and caps what precedes the
  # overflow line at 9999 of them.
  before=$(head -n -1 .stdout | wc -c)
  lines=$(head -n -1 .stdout | wc -l)
  ((before + lines <= 9999)) || fail "$case_name: $((before + lines)) characters before the cap"
done

case_name="no --limit"
run one two
expect "exit status" 1 "$status"
expect "stderr" "" "$err"
expect "findings" 400 "$(grep -c 'is MISSING in path 2' <<<"$out")"
expect "last line" "TT:TT:TT  Verify completed!" "$(tail -n 1 <<<"${out%$'\n'}")"
grep -q 'EXCESS ERRORS' <<<"$out" && fail "$case_name: capped without --limit"

case_name="--limit above the report's size"
run --limit 1000000 one two
expect "exit status" 1 "$status"
expect "findings" 400 "$(grep -c 'is MISSING in path 2' <<<"$out")"

finish
