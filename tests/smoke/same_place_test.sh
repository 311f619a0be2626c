#!/usr/bin/env bash
# Where both paths lead to one folder or file under two spellings, the verifier asks, as for
# one spelling twice (no without a terminal, --yes compares anyway); a dead FUSE mount is
# named as such; and as an unprivileged user a file that cannot be read is its own failure,
# said once. A bind mount (root, a private mount namespace) last.
source "$(dirname "$0")/lib.sh"

start='TT:TT:TT  Verify started.'
completed='TT:TT:TT  Verify completed!'

mkdir -p photos/sub
echo jpeg >photos/a.jpg
ln -s photos link-to-photos
ln photos/a.jpg hard-link-to-a.jpg
ln -s photos/a.jpg link-to-a.jpg

# spelling_case NAME folder|file PATH1 PATH2: no without --yes, a match with it.
spelling_case() {
  local name=$1 what=$2 path1=$3 path2=$4 mode=-F
  [[ $what == file ]] && mode=-f
  case_name="$name, no terminal"
  run $mode "$path1" "$path2"
  expect_run 2 "" "kelvara-verify: PATH1 and PATH2 lead to the same $what; nothing was compared (--yes compares anyway)
"
  case_name="$name, --yes"
  run --yes -d $mode "$path1" "$path2"
  expect "exit status" 0 "$status"
  expect "last line" "$completed" "$(tail -n 1 <<<"${out%$'\n'}")"
}

spelling_case "a folder and itself with a trailing slash" folder photos photos/
spelling_case "a folder and a link to it" folder photos link-to-photos
spelling_case "a folder and sub/.. beneath it" folder photos photos/sub/..
spelling_case "a file and a hard link to it" file photos/a.jpg hard-link-to-a.jpg
spelling_case "a file and a link to it" file photos/a.jpg link-to-a.jpg

case_name="two folders alike are no question"
mkdir other && cp -p photos/a.jpg other/ && mkdir other/sub && touch -r photos/sub other/sub
run -F photos other
expect "exit status" 0 "$status"

# -f and -F say what kind of verification is wanted: against a manifest of the other kind,
# refused rather than passed over.
"$verify" --write-manifest photos.kvm photos </dev/null >/dev/null 2>&1
"$verify" --write-manifest a.kvm photos/a.jpg </dev/null >/dev/null 2>&1
case_name="-f against a manifest of a folder"
run --manifest photos.kvm -f photos
expect_run 2 "" "kelvara-verify: photos.kvm records a folder: --file is for a single-file verification
"
case_name="-F against a manifest of a file"
run --manifest a.kvm -F photos/a.jpg
expect_run 2 "" "kelvara-verify: a.kvm records a file: --folder is for a folder verification
"
case_name="-F against a manifest of a folder"
run --manifest photos.kvm -F photos
expect "exit status" 0 "$status"

# A FUSE mount whose server died answers "Transport endpoint is not connected": that, not
# "does not exist".
if command -v fusefat >/dev/null && command -v mkfs.fat >/dev/null &&
  mkfs.fat -C -F 16 fat.img 16384 >/dev/null 2>&1 && mkdir fat; then
  fusefat -f -o rw+ fat.img fat >/dev/null 2>&1 &
  server=$!
  trap '{ fusermount -u -z "$scratch/fat" || umount -l "$scratch/fat"; } 2>/dev/null; rm -rf "$scratch"' EXIT
  # Mounted, and its server answering.
  if poll_until 10 eval '[[ $(stat -f -c %T fat) == fuseblk || $(stat -f -c %T fat) == fuse ]]' &&
    ls fat >/dev/null; then
    kill -KILL "$server"
    wait "$server" 2>/dev/null
    # Until its cached attributes expire, the mount point's status still reads.
    poll_until 10 eval '! stat fat >/dev/null 2>&1' || fail "the dead mount's status still reads"
    case_name="the second folder on a dead FUSE mount"
    run -F photos fat
    expect_run 2 "$start
The second folder cannot be read: Transport endpoint is not connected!
Verify aborted.
" ""
    fusermount -u -z fat 2>/dev/null || umount -l fat
  else
    kill -KILL "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    echo "note: fusefat could not mount here; the dead mount case did not run" >&2
  fi
fi

# As an unprivileged user: path 1's unreadable file is path 1's failure, once; a file whose
# status cannot be read (its folder may be listed, not searched) is reported once.
unprivileged
if [[ ${#as_user[@]} -gt 0 ]]; then
  mkdir -p rights/A/shut rights/B/shut
  echo secret >rights/A/secret
  echo inside >rights/A/shut/f
  cp -a rights/A/. rights/B/
  chmod 000 rights/A/secret
  chmod 644 rights/A/shut
  chmod -R a+rX rights/B
  chmod 755 rights rights/A
  if "${as_user[@]}" test -r rights/B/secret 2>/dev/null; then
    case_name="an unreadable file and an unsearchable folder of path 1, as a user"
    "${as_user[@]}" "$verify" -d rights/A rights/B </dev/null >.stdout 2>.stderr
    collect $?
    expect_run 1 "$start
Checking Folders and File Sizes...
Error getting status of following file:
  rights/A/shut/f
Checking file data...
Error reading following file:
  rights/A/secret
$completed
" ""
  else
    echo "note: the unprivileged user cannot reach the scratch folder; its case did not run" >&2
  fi
  chmod 755 rights/A/shut
  chmod 644 rights/A/secret
fi

# A bind mount of the folder: the same folder to the kernel, under another name.
((failures > 0)) && finish
[[ $(id -u) -eq 0 ]] || skip "a bind mount needs root"
mkdir bound
unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace here"
case_name="a folder and a bind mount of it"
unshare -m --propagation private bash -c \
  'mount --bind photos bound && exec "$0" -F photos bound' "$verify" </dev/null >.stdout 2>.stderr
collect $?
expect_run 2 "" "kelvara-verify: PATH1 and PATH2 lead to the same folder; nothing was compared (--yes compares anyway)
"
finish
