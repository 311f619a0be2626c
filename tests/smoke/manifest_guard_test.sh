#!/usr/bin/env bash
# What a manifest may not do: --write-manifest replaces no file that is not a manifest
# (unless told to), no folder, and records no tree that it cannot read or whose patterns
# pass over everything; a manifest of any size, or edited, is refused with status 2, with
# the --json verdict line; a manifest's name as long as a name can be is written and read.
source "$(dirname "$0")/lib.sh"

mkdir -p tree/sub
echo a >tree/a.txt
echo b >tree/sub/b.txt
echo jpeg >photo.jpg
cp photo.jpg photo.kept
mkdir folder
touch folder/inside

# ---------------------------------------------------------------------------------------
# Files that are not replaced: status 2, one line that names FILE and says why, the file
# as it was and no temporary file beside it.
rows=(
  "the arguments swapped|photo.jpg|tree|not a Kelvara manifest|"
  "a file of the tree itself|tree/a.txt|tree|not a Kelvara manifest|"
  "a folder|folder|tree|is a folder|"
  "a folder, even with --force|folder|tree|is a folder|--force"
)
for row in "${rows[@]}"; do
  IFS='|' read -r case_name file path says force <<<"$row"
  before=$(find "$file" -printf '%p %s %T@\n' | sort | sha256sum)
  # shellcheck disable=SC2086 # --force or nothing
  run --write-manifest "$file" $force "$path"
  expect "exit status" 2 "$status"
  expect "stdout" "" "$out"
  [[ $err == "kelvara-verify: cannot write the manifest '$file': "*"$says"*$'\n' &&
    $(wc -l <.stderr) -eq 1 ]] || fail "$case_name: not one line saying '$says': '$err'"
  expect "the file, untouched" "$before" "$(find "$file" -printf '%p %s %T@\n' | sort | sha256sum)"
  compgen -G "$file.tmp-*" >/dev/null && fail "$case_name: a temporary file was left"
done
cmp -s photo.jpg photo.kept || fail "the arguments swapped: photo.jpg changed"

# What may be replaced: an empty file, a manifest, and anything with --force.
: >empty
rows=("an empty file|empty|" "a manifest|empty|" "a photo, with --force|photo.jpg|--force")
for row in "${rows[@]}"; do
  IFS='|' read -r case_name file force <<<"$row"
  # shellcheck disable=SC2086 # --force or nothing
  run --write-manifest "$file" $force tree
  expect_run 0 "" ""
  run --manifest "$file" tree
  expect "checked against it: exit status" 0 "$status"
done
case_name="--force without --write-manifest"
run --force tree tree
expect "exit status" 2 "$status"

# Patterns that pass over every name would record the top alone, and check nothing.
for pattern in '*' '?*' '**'; do
  case_name="a manifest written with -x '$pattern'"
  run --write-manifest all-out -x "$pattern" tree
  expect "exit status" 2 "$status"
  [[ $err == *"passes over every name"* ]] || fail "$case_name: not said why: '$err'"
  [[ ! -e all-out ]] || fail "$case_name: a manifest was written"
done

# ---------------------------------------------------------------------------------------
# Manifests of any size: a hole of 100 GB alone, or after a manifest's lines, is refused
# like any damaged manifest, within a bound of memory far below the file's size.
run --write-manifest grown tree
cp grown intact
truncate -s 100G grown
truncate -s 100G hole
for file in grown hole; do
  for json in "" --json; do
    case_name="$file, 100 GB $json"
    (
      ulimit -v $((512 * 1024))
      exec "$verify" --manifest "$file" $json tree
    ) </dev/null >.stdout 2>.stderr
    collect $?
    expect "exit status" 2 "$status"
    [[ $err == "kelvara-verify: $file "*$'\n' && $(wc -l <.stderr) -eq 1 ]] ||
      fail "$case_name: not one line naming the manifest: '$err'"
    if [[ -n $json ]]; then
      expect "stdout" '"not_compared" 2' "$(jq -r '"\(.verdict|tojson) \(.exit_status)"' <<<"$out")"
    else
      expect "stdout" "" "$out"
    fi
  done
done

# An edit with the last line made anew: refused for what it changed, by its line number.
case_name="a pattern added to the first line, the last line made anew"
{
  head -n 1 intact | sed 's/"exclude":\[\]/"exclude":["a.*"]/'
  sed -n '2,$p' intact | head -n -1
} >edited
sum=$(sha256sum <edited | cut -d' ' -f1)
echo "{\"entries\":$(tail -n 1 intact | jq .entries),\"sha256\":\"$sum\"}" >>edited
run --manifest edited --json tree
expect "exit status" 2 "$status"
line=$(grep -n '"name":"a.txt"' edited | cut -d: -f1)
expect "stderr" "kelvara-verify: edited line $line: its name is one that the manifest's patterns pass over
" "$err"
expect "stdout" '"not_compared"' "$(jq .verdict <<<"$out")"

# ---------------------------------------------------------------------------------------
# Names of the manifest from 245 to 255 bytes, the longest a folder holds: the temporary
# name beside it fits too.
for length in 245 250 255; do
  case_name="a manifest named in $length bytes"
  name=$(printf 'm%.0s' $(seq "$length"))
  run --write-manifest "$name" tree
  expect_run 0 "" ""
  run --manifest "$name" tree
  expect "checked against it: exit status" 0 "$status"
  rm -f "$name"
done

# ---------------------------------------------------------------------------------------
# A top that cannot be read is not recorded: status 2, no manifest. Root reads everything,
# so the writer drops to an unprivileged user.
mkdir -p rights/closed
echo shut >rights/shut
chmod 000 rights/closed rights/shut
chmod 777 rights
unprivileged
if "${as_user[@]}" test -r rights/shut 2>/dev/null; then
  chmod -R u+rwx rights
  ((failures > 0)) && finish
  skip "cannot run as a user that is refused a file"
fi
for top in closed shut; do
  case_name="a top that cannot be read: $top"
  "${as_user[@]}" "$verify" --write-manifest "rights/$top.kvm" "rights/$top" \
    </dev/null >.stdout 2>.stderr
  collect $?
  expect_run 2 "" "kelvara-verify: cannot record 'rights/$top': Permission denied
"
  [[ ! -e rights/$top.kvm ]] || fail "$case_name: a manifest was written"
done
chmod -R u+rwx rights

finish
