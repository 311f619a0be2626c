#!/usr/bin/env bash
# Manifests: a tree recorded with --write-manifest, its original moved away, and copies
# verified against the record with --manifest as a run against the original would have
# verified them; manifests that are refused and why; a writer stopped or failing on the
# way, which leaves no manifest behind; entries that cannot be read when writing.
source "$(dirname "$0")/lib.sh"

if ! command -v jq >/dev/null; then
  fail "jq is missing (scripts/install-deps installs it)"
  finish
fi

start='TT:TT:TT  Verify started.'
completed='TT:TT:TT  Verify completed!'
structure='Checking Folders and File Sizes/Modified times...'
structure_for_data='Checking Folders and File Sizes...'
data='Checking file data...'

# flip_byte FILE OFFSET: changes the byte at OFFSET, keeping the file's size and times.
flip_byte() {
  local old
  touch -r "$1" stamp
  old=$(od -An -tu1 -j "$2" -N1 -- "$1" | tr -d ' ')
  # shellcheck disable=SC2059 # the format is the octal escape of the new byte
  printf "\\$(printf '%03o' $(((old + 1) % 256)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
  touch -r stamp "$1"
}

# reseal FILE: gives the last line of the manifest FILE the checksum of everything before
# it again, as the writer would, so that an edit is refused for what it changed.
reseal() {
  local sum
  sum=$(head -n -1 "$1" | sha256sum | cut -d' ' -f1)
  { head -n -1 "$1"; tail -n 1 "$1" | sed -E "s/(\"sha256\":\")[0-9a-f]{64}/\1$sum/"; } >"$1.new"
  mv "$1.new" "$1"
}

# ---------------------------------------------------------------------------------------
# The original: small files and files of a few MiB (hashed in many reads), in folders; B
# becomes the copy that changes, C stays a faithful copy.
mkdir -p A/docs/sub A/photos
head -c $((2 * 1024 * 1024)) /dev/urandom >A/big.bin
head -c $((1536 * 1024 + 5)) /dev/urandom >A/photos/p1.jpg
head -c $((3 * 1024 * 1024)) /dev/urandom >A/photos/p2.jpg
echo a >A/docs/a.txt
echo b >A/docs/b.txt
echo c >A/docs/sub/c.txt
cp -a A B
cp -a A C

case_name="writing the manifest of a tree"
run --write-manifest m A
expect_run 0 "" ""
expect "first line" '["kelvara-manifest",3]' "$(head -n 1 m | jq -c '[.format, .version]')"
expect "entry lines" 10 $(($(wc -l <m) - 2))
expect "entries in the last line" 10 "$(tail -n 1 m | jq .entries)"
expect "checksum in the last line" "$(head -n -1 m | sha256sum | cut -d' ' -f1)" \
  "$(tail -n 1 m | jq -r .sha256)"
cp m m.intact

# The original goes; in B one byte changes under the same size and time, a file goes and
# a file comes.
mv A A.gone
flip_byte B/photos/p2.jpg 1000000
rm B/docs/b.txt
echo new >B/docs/sub/new.txt

missing_extra="The following file is MISSING in path 2:
  B/docs/b.txt
The following file is EXTRA in path 2:
  B/docs/sub/new.txt"
report "a copy that changed, by data" 1 "$start
$structure_for_data
$missing_extra
$data
The following file does not have the same DATA:
  B/photos/p2.jpg
$completed" --manifest m B -d
report "a copy that changed, by size and time" 1 "$start
$structure
$missing_extra
$completed" --manifest m B
report "a faithful copy, by data" 0 "$start
$structure_for_data
$data
All files and folders in the first path exist in the second
path and have the same SIZE and DATA!.
$completed" --manifest m C -d
report "a faithful copy, by size and time" 0 "$start
$structure
All files and folders in the first path exist in the second
path and have the same SIZE and MODIFIED TIME!.
$completed" --manifest m C

# Two records compared: the changed copy recorded too, then the records compared with no
# tree read, as the original against the copy would be.
case_name="writing the manifest of the changed copy"
run --write-manifest mB B
expect_run 0 "" ""
report "two records of trees that differ, by data" 1 "$start
$structure_for_data
${missing_extra//B\//mB/}
$data
The following file does not have the same DATA:
  mB/photos/p2.jpg
$completed" --manifest m --manifest mB -d
report "two records of trees that differ, by size and time" 1 "$start
$structure
${missing_extra//B\//mB/}
$completed" --manifest m --manifest mB
mv B B.gone
report "two records of the same tree, by data" 0 "$start
$structure_for_data
$data
All files and folders in the first path exist in the second
path and have the same SIZE and DATA!.
$completed" --manifest m --manifest m.intact -d
mv B.gone B
rm mB

case_name="a copy that changed, by data, as JSON"
run --manifest m --json -d B
expect "exit status" 1 "$status"
expect "stderr" "" "$err"
python3 "$here/json_check.py" .stdout 1 '[("missing", "file", "B/docs/b.txt"),
  ("extra", "file", "B/docs/sub/new.txt"),
  ("data", "file", "B/photos/p2.jpg", {"same_status": True})]' ||
  fail "$case_name: the JSON report is not as expected"

# Every kind of finding, and -x given when writing, which applies again by itself: the
# report from the manifest is the report of a run against the original, taken while it was
# there.
mkdir -p O/gone/inner O/sub
echo 1 >O/size.txt
echo same >O/time.txt
echo abc >O/sub/data.txt
touch -t 202001010000 O/sub/data.txt
echo kept out >O/skip.tmp
cp -a O K
rm -r K/gone K/skip.tmp
echo 22 >K/size.txt
touch -t 202001010000 K/time.txt
echo abd >K/sub/data.txt
mkdir K/extra
case_name="the manifest of a tree written with -x"
run --write-manifest mo -x '*.tmp' O
expect_run 0 "" ""
declare -A want_status want_out
for options in "" "-d"; do
  run $options -x '*.tmp' O K
  expect "a run against the original ($options) finds differences" 1 "$status"
  want_status[x$options]=$status want_out[x$options]=$out
done
mv O O.gone
for options in "" "-d"; do
  case_name="every kind of finding, as against the original ($options)"
  run --manifest mo $options K
  expect_run "${want_status[x$options]}" "${want_out[x$options]}" ""
done

# ---------------------------------------------------------------------------------------
# A manifest kept inside the tree it records: neither it nor its temporary file is recorded,
# when it is written the first time or replaces an older one, and a check of the tree
# against it passes it over there.
cp -a C I
for time in first again; do
  case_name="a manifest written inside its own tree, $time"
  run --write-manifest I/own.manifest I
  expect_run 0 "" ""
  expect "entries of the manifest itself" "" \
    "$(jq -r 'select(.name) | .name | select(startswith("own."))' I/own.manifest)"
done
report "a tree checked against the manifest it holds" 0 "$start
$structure_for_data
$data
All files and folders in the first path exist in the second
path and have the same SIZE and DATA!.
$completed" --manifest I/own.manifest -d I

# ---------------------------------------------------------------------------------------
# Manifests that are refused, one for each reason, each made from the intact one: status 2
# and one line on standard error that names the manifest and says what is wrong with it.
: >refused-empty
head -n -1 m.intact >refused-cut
sed -E '/"name":"big.bin"/{s/"sha256":"0/"sha256":"1/;t;s/"sha256":"./"sha256":"0/}' \
  m.intact >refused-edited
[[ $(cmp -l m.intact refused-edited | wc -l) == 1 ]] || fail "refused-edited: not one byte edited"
sed '1s/"version":3\b/"version":4/' m.intact >refused-version
reseal refused-version
[[ $(head -n 1 refused-version) == *'"version":4'* ]] || fail "refused-version: version unchanged"
sed '3s/.*/{"name":/' m.intact >refused-line
reseal refused-line
printf '%s\n' "this is a text, not a manifest" >refused-text
rows=(
  "refused-empty|empty"
  "refused-text|not a Kelvara manifest"
  "refused-version|version 4"
  "refused-cut|cut short"
  "refused-edited|changed"
  "refused-line|line 3"
)
for row in "${rows[@]}"; do
  IFS='|' read -r file says <<<"$row"
  for options in "" "-d"; do
    case_name="$file, refused ($options)"
    run --manifest "$file" $options C
    expect "exit status" 2 "$status"
    [[ $err == "kelvara-verify: $file"*$'\n' && $err != *$'\n'*$'\n' ]] ||
      fail "$case_name: not one line 'kelvara-verify: $file ...' on standard error: '$err'"
    grep -qi -- "$says" <<<"$err" || fail "$case_name: standard error does not say '$says': '$err'"
  done
done

# Nothing to write from or to, or nothing to read: status 2, and no manifest left.
rows=(
  "a tree that does not exist|--write-manifest|made|nowhere"
  "a manifest in a folder that does not exist|--write-manifest|absent/m|C"
  "a manifest that does not exist|--manifest|absent.manifest|C"
)
for row in "${rows[@]}"; do
  IFS='|' read -r case_name option file path <<<"$row"
  run "$option" "$file" "$path"
  expect "exit status" 2 "$status"
  [[ $err == kelvara-verify:* ]] || fail "$case_name: no message on standard error: '$err'"
done
# The manifest's path names the recorded tree in a check: given as PATH too, even with the
# same-path question answered yes, it would be checked against itself.
for path in m.intact m.intact/docs; do
  case_name="the manifest checked as its own copy: $path"
  run --manifest m.intact -y -d "$path"
  expect_run 2 "" "kelvara-verify: PATH is the manifest m.intact itself: nothing to check"$'\n'
done
[[ ! -e made ]] || fail "a tree that does not exist: a manifest was written"
compgen -G 'made.tmp-*' >/dev/null && fail "a tree that does not exist: a temporary file was left"

# ---------------------------------------------------------------------------------------
# A writer stopped by a signal, or whose writes fail, leaves neither the manifest nor its
# temporary file, and an earlier manifest of that name as it was. The sparse file takes
# far longer to hash than the signal takes to come, even on a busy machine; the writes to
# the many small entries' manifest fail past a file-size limit (SIGXFSZ ignored, so that
# the write fails with EFBIG as on a full disk).
mkdir -p stop/long stop/many
truncate -s 30G stop/long/sparse
echo small >stop/long/small
for ((i = 0; i < 300; i++)); do : >"stop/many/file-$i"; done
temporary_there() { compgen -G 'stop/m.tmp-*' >/dev/null; }
rows=(
  "SIGINT, no manifest before|INT|"
  "SIGTERM, an earlier manifest|TERM|earlier"
  "writes that fail, no manifest before|write|"
  "writes that fail, an earlier manifest|write|earlier"
)
for row in "${rows[@]}"; do
  IFS='|' read -r case_name how earlier <<<"$row"
  rm -f stop/m stop/m.tmp-* .stdout .stderr
  [[ -n $earlier ]] && cp m.intact stop/m
  if [[ $how == write ]]; then
    (
      trap '' XFSZ
      ulimit -f 4
      exec "$verify" --write-manifest stop/m stop/many
    ) </dev/null >.stdout 2>.stderr
    collect $?
    [[ -n $err ]] || fail "$case_name: no message on standard error"
  else
    "$verify" --write-manifest stop/m stop/long </dev/null >.stdout 2>.stderr &
    pid=$!
    if ! poll_until 60 temporary_there; then
      fail "$case_name: no temporary file beside the manifest while writing"
    fi
    kill -s "$how" "$pid"
    await_end "$pid" 60
    collect "$status"
  fi
  expect "exit status" 3 "$status"
  expect "stdout" "" "$out"
  if [[ -n $earlier ]]; then
    cmp -s m.intact stop/m || fail "$case_name: the earlier manifest changed or went"
  else
    [[ ! -e stop/m ]] || fail "$case_name: a manifest was left"
  fi
  temporary_there && fail "$case_name: a temporary file was left: $(echo stop/m.tmp-*)"
done
rm -rf stop

# ---------------------------------------------------------------------------------------
# Entries that cannot be read: a file and a folder shut to the writer. Root reads
# everything, so the writer drops to an unprivileged user, who may write in "rights".
mkdir -p rights/A/closed
echo readable >rights/A/f
echo shut >rights/A/locked
touch rights/A/closed/inside
cp -a rights/A rights/B
chmod 000 rights/A/locked rights/A/closed
chmod 777 rights
unprivileged
if ! "${as_user[@]}" test -r rights/A/f 2>/dev/null; then
  ((failures > 0)) && finish
  skip "cannot run as an unprivileged user that reaches the scratch folder"
fi
case_name="writing a tree with entries that cannot be read"
"${as_user[@]}" "$verify" --write-manifest rights/m rights/A </dev/null >.stdout 2>.stderr
collect $?
chmod 755 rights/A/locked rights/A/closed # for the scratch folder's removal
expect "exit status" 1 "$status"
expect "stdout" "" "$out"
# One line for each, which says why it could not be read.
expect "stderr lines" 2 "$(wc -l <<<"${err%$'\n'}")"
grep -qx "kelvara-verify: cannot read 'rights/A/locked': Permission denied" <<<"$err" ||
  fail "$case_name: no line for the file on standard error: '$err'"
grep -qx "kelvara-verify: cannot list the folder 'rights/A/closed': Permission denied" <<<"$err" ||
  fail "$case_name: no line for the folder on standard error: '$err'"
expect "the file's entry" '["file","read",false]' \
  "$(jq -c 'select(.name == "locked" and .depth == 1) | [.kind, .error, has("sha256")]' rights/m)"
expect "the folder's entry" '["folder","list"]' \
  "$(jq -c 'select(.name == "closed" and .depth == 1) | [.kind, .error]' rights/m)"
# Checked later against a copy that reads well, they are reported as the run against the
# original would have reported them, each by its place in the manifest.
report "a copy checked against unreadable entries" 1 "$start
$structure_for_data
Error listing following folder:
  rights/m/closed
$data
Error reading following file:
  rights/m/locked
$completed" --manifest rights/m -d rights/B

finish
