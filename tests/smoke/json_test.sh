#!/usr/bin/env bash
# The JSON Lines report (--json), read back with Python's json module: the fixtures of the
# text report give the same findings, names that JSON must escape or that are not UTF-8
# come back byte for byte, and the last line carries the verdict, counts and exit status.
source "$(dirname "$0")/lib.sh"
source "$here/fixtures.sh"

# json_case NAME STATUS EXPECTED ARG...: runs with --json; checks the exit status, an
# empty standard error and the report (see json_check.py for EXPECTED, and for the options
# in `check_options`).
check_options=()
json_case() {
  case_name=$1
  local want_status=$2 want=$3
  shift 3
  run --json "$@"
  expect "exit status" "$want_status" "$status"
  expect "stderr" "" "$err"
  python3 "$here/json_check.py" .stdout "$want_status" "$want" "${check_options[@]}" ||
    fail "$case_name: the JSON report is not as expected"
}

fixture_missing_extra
json_case "missing file, extra file, extra folder" 1 \
  '[("missing", "file", "two/a/b/gone.txt"), ("extra", "file", "two/a/new.txt"),
    ("extra", "folder", "two/xdir")]' one two
json_case "a finding the limit drops is not written" 3 \
  '[("missing", "file", "two/a/b/gone.txt")]' --limit 150 one two

fixture_missing_folder
json_case "missing folder, extra file" 1 \
  '[("missing", "folder", "two/a/gone"), ("extra", "file", "two/new.txt")]' one two

fixture_size
json_case "size" 1 '[("size", "file", "two/a/size.txt")]' one two

fixture_time
json_case "modified time" 1 '[("time", "file", "two/time.txt")]' one two

fixture_data
check_options=(--compared=1,2,4)
json_case "data (check data)" 1 '[("data", "file", "two/a/data.txt", {"offset": 2})]' \
  --check-data one two
check_options=()

fixture_match
json_case "folders that match" 0 '[]' one two
fixture_match_by_data
json_case "folders that match by data" 0 '[]' -d one two

# A link whose target is gone from the copy: the text calls both entries files, the JSON
# names the copy's as the link that leads nowhere; so does a run against a manifest.
new_trees
echo target >one/target.txt
ln -s target.txt one/l
ln -s target.txt two/l
check_options=(--any-order)  # in the order that the file system lists them
json_case "a link that leads nowhere in the copy" 1 \
  '[("missing", "file", "two/l"), ("missing", "file", "two/target.txt"),
    ("extra", "link", "two/l")]' one two
run --write-manifest two.kvm two
expect "exit status of the manifest's writing" 0 "$status"
json_case "the link that leads nowhere, recorded in a manifest" 1 \
  '[("missing", "link", "one/l"), ("extra", "file", "one/l"), ("extra", "file", "one/target.txt")]' \
  --manifest two.kvm one
check_options=()

fixture_odd_name
json_case "a name that is not UTF-8" 1 '[("missing", "file", b"two/na me\xff.txt")]' one/ two/

fixture_files
json_case "files that match" 0 '[]' f1 f2
json_case "files of different sizes" 1 '[("size", "file", "longer")]' f1 longer
json_case "files of different modified times" 1 '[("time", "file", "later")]' f1 later
json_case "files that match by data" 0 '[]' -d f1 later
check_options=(--compared=1,0,5)
json_case "files whose data differ" 1 \
  '[("data", "file", "other", {"offset": 0, "same_status": True})]' -d f1 other
check_options=()

# Where data differ, and whether the status says so too: small pairs (read at once), pairs
# of several chunks and large sparse pairs (compared window by window), each differing at
# its first byte, in the middle, in the last byte of its first 51,200-byte block and in its
# last byte; the copies of even sizes keep the first file's modified time.
new_trees
expected="["
bytes=0  # each pair is read up to the end of its block that differs
for size in 102500 3145828 67108964; do
  for at in 0 $((size / 2 + 17)) 51199 $((size - 1)); do
    name=s${size}_at$at
    truncate -s "$size" "one/$name"
    yes abc | head -c 100000 | dd of="one/$name" conv=notrunc status=none
    cp --sparse=always "one/$name" "two/$name"
    printf '\x01' | dd of="two/$name" bs=1 seek="$at" conv=notrunc status=none
    touch -t $old "one/$name"
    touch -t $new "two/$name"
    extra="{\"offset\": $at}"
    if ((at % 2 == 0)); then
      touch -r "one/$name" "two/$name"
      extra="{\"offset\": $at, \"same_status\": True}"
    fi
    expected+="(\"data\", \"file\", \"two/$name\", $extra),"
    read_to=$(((at / 51200 + 1) * 51200))
    bytes=$((bytes + (read_to < size ? read_to : size)))
  done
done
case_name="where data differ"
run --json -d one two
expect "exit status" 1 "$status"
expect "stderr" "" "$err"
python3 "$here/json_check.py" .stdout 1 "$expected]" --any-order \
  --compared=12,1,$bytes ||
  fail "$case_name: the JSON report is not as expected"

# Names that JSON must escape, and bytes that only look like UTF-8: a surrogate, an
# overlong form, a value past U+10FFFF.
new_trees
names=('quote"back\slash' $'new\nline' $'tab\tand\x01control' 'ünïcødé €' $'\xed\xa0\x80surrogate'
  $'\xc0\xafoverlong' $'\xf4\x90\x80\x80beyond')
expected="["
for name in "${names[@]}"; do
  touch "one/$name"
  expected+="(\"missing\", \"file\", b\"$(printf 'two/%s' "$name" | od -An -tx1 -v |
    tr -d ' \n' | sed 's/../\\x&/g')\"),"
done
case_name="names escaped or kept as bytes"
run --json one two
expect "exit status" 1 "$status"
expect "stderr" "" "$err"
python3 "$here/json_check.py" .stdout 1 "$expected]" --any-order ||
  fail "$case_name: the JSON report is not as expected"

# An error finding: root reads everything, so the run drops to nobody for this case.
new_trees
mkdir one/locked two/locked
chmod 000 one/locked two/locked
unprivileged
case_name="folders that cannot be listed"
"${as_user[@]}" "$verify" --json one two </dev/null >.stdout 2>.stderr
expect "exit status" 1 "$?"
expect "stderr" "" "$(without_closing .stderr)"
python3 "$here/json_check.py" .stdout 1 \
  '[("error", "folder", "one/locked"), ("error", "folder", "two/locked")]' ||
  fail "$case_name: the JSON report is not as expected"

# Nothing compared: the reason goes to standard error, the last line still comes.
case_name="a first folder that does not exist"
run --json -F absent two
expect "exit status" 2 "$status"
expect "stderr" "kelvara-verify: The first folder does not exist! Verify aborted.
" "$err"
python3 "$here/json_check.py" .stdout 2 '[]' || fail "$case_name: the JSON report is not as expected"

finish
