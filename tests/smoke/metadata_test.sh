#!/usr/bin/env bash
# --metadata on real copies of one tree that holds what a restore needs: a setuid file, a
# file owned by nobody, an ACL, a folder with a default ACL, a user.* attribute, a file
# capability, a hard-linked pair and two links. Each way of copying reports exactly what it
# lost; the faithful copies verify green; without --metadata every copy verifies as before;
# a copy on FAT says once per attribute what was not compared. Each run is made again against
# a manifest of the tree, which reports the same; a manifest of version 2 is said once to
# record no metadata. Needs root and the tools that set these attributes: skipped (77)
# where they are missing.
source "$(dirname "$0")/lib.sh"
PATH=$PATH:/usr/sbin:/sbin

[[ $(id -u) == 0 ]] || skip "the fixture's owners and capability need root"
for tool in setfacl setfattr setcap rsync setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
# The unprivileged copy reads the scratch folder.
chmod 755 "$scratch"

mkdir -p src/d
echo a >src/suid && chmod 4755 src/suid
echo b >src/nob && chown nobody src/nob
echo c >src/acl
echo e >src/xa
cp /bin/true src/ping
echo h >src/h1 && ln src/h1 src/h2
ln -s h1 src/rel && ln -s /etc/hostname src/abs
setfacl -m u:nobody:r src/acl 2>/dev/null || skip "the scratch file system keeps no ACLs"
setfacl -d -m u:nobody:rx src/d
setfattr -n user.comment -v hello src/xa 2>/dev/null || skip "no user.* attributes here"
setcap cap_net_raw+ep src/ping 2>/dev/null || skip "cannot set a capability here"

start='TT:TT:TT  Verify started.'
structure='Checking Folders and File Sizes/Modified times...'
completed='TT:TT:TT  Verify completed!'
data_structure='Checking Folders and File Sizes...'
data='Checking file data...'
same_data="All files and folders in the first path exist in the second
path and have the same SIZE and DATA!."
same_tree="All files and folders in the first path exist in the second
path and have the same SIZE and MODIFIED TIME!."
nobody_id=$(id -u nobody)

# One METADATA block: COPY FILE|FOLDER PATH LINE...
block() {
  local copy=$1 entry=$2 path=$3
  shift 3
  printf 'The following %s does not have the same METADATA:\n  %s\n' "$entry" "$copy/$path"
  printf '    %s\n' "$@"
}
lost_capability() { block "$1" file ping "capabilities: cap_net_raw=ep against none"; }
lost_xattr() { block "$1" file xa 'xattr user.comment: "hello" against none'; }
lost_setuid() { block "$1" file suid "mode: 4755 (-rwsr-xr-x) against 0755 (-rwxr-xr-x)"; }
lost_acl() {
  block "$1" file acl \
    "acl access: user::rw-,user:$nobody_id:r--,group::r--,mask::r--,other::r-- against none"
}
lost_owner() { block "$1" file nob "owner: $nobody_id (nobody) against ${2:-0 (root)}"; }
lost_hard_link() { block "$1" file h1 "hard links: one file with src/h2 against not one file with $1/h2"; }
lost_default_acl() {
  block "$1" folder d \
    "acl default: user::rwx,user:$nobody_id:r-x,group::r-x,mask::r-x,other::r-x against none"
}

# The manifest of the tree, which each copy is checked against as well.
case_name="the manifest of the tree"
run --write-manifest src.kvm src
expect "exit status" 0 "$status"

# against_manifest OPTION... COPY: the run just made, made again against the manifest, reports
# the same: the same findings, the manifest's path standing for the tree's.
against_manifest() {
  local two_status=$status two_out=$out two_err=$err
  local -a options=("${@:1:$#-1}")
  case_name="$case_name, against the manifest"
  run --manifest src.kvm "${options[@]}" "${!#}"
  expect "exit status" "$two_status" "$status"
  # (Both as $(...) leaves them, without their last line ends.)
  expect "stdout" "$(printf '%s' "$two_out")" "$(sed 's#^\(  \|    hard links: one file with \)src\.kvm/#\1src/#' <<<"$out")"
  expect "stderr" "$two_err" "$err"
}

copy_and_check() {
  local copy=$1 want_status=$2 want_findings=$3
  shift 3
  case_name="copied with $*"
  "$@" || fail "$case_name: the copy failed"
  # With the data compared, as copies that keep no times are checked.
  run --metadata -d -F src "$copy"
  if [[ $want_status == 0 ]]; then
    expect_run 0 "$start
$data_structure
$data
$same_data
$completed
" ""
  else
    expect_run 1 "$start
$data_structure
$want_findings
$data
$completed
" ""
  fi
  against_manifest --metadata -d -F "$copy"
  # Without --metadata the copy verifies as it always did.
  case_name="copied with $*, without --metadata"
  run -d -F src "$copy"
  expect "exit status" 0 "$status"
}

copy_and_check cp-a 0 "" cp -a src cp-a
copy_and_check rsync-aHAX 0 "" rsync -aHAX src/ rsync-aHAX
copy_and_check cp-r 1 "$(lost_capability cp-r)
$(lost_xattr cp-r)
$(lost_setuid cp-r)
$(lost_acl cp-r)
$(lost_owner cp-r)
$(lost_hard_link cp-r)
$(lost_default_acl cp-r)" cp -r src cp-r
copy_and_check rsync-a 1 "$(lost_capability rsync-a)
$(lost_xattr rsync-a)
$(lost_acl rsync-a)
$(lost_hard_link rsync-a)
$(lost_default_acl rsync-a)" rsync -a src/ rsync-a
# Links followed, as without --no-dereference: a link turned into the file it led to is
# the same.
copy_and_check cp-rL 1 "$(lost_capability cp-rL)
$(lost_xattr cp-rL)
$(lost_setuid cp-rL)
$(lost_acl cp-rL)
$(lost_owner cp-rL)
$(lost_hard_link cp-rL)
$(lost_default_acl cp-rL)" cp -rL src cp-rL

# With links kept as links, cp -rL's files where links were are of another kind, and a link
# whose target differs is named; the faithful copies stay green.
case_name="cp -rL with --no-dereference"
run --metadata --no-dereference -d -F src cp-rL
expect "exit status" 1 "$status"
for link in abs rel; do
  grep -qx "  cp-rL/$link" <<<"$out" || fail "$case_name: $link not named"
  [[ $(grep -c -x "The following file is \(MISSING\|EXTRA\) in path 2:" <<<"$out") == 4 ]] ||
    fail "$case_name: not MISSING and EXTRA once each: $out"
done
against_manifest --metadata --no-dereference -d -F cp-rL
for copy in cp-a rsync-aHAX; do
  case_name="$copy with --no-dereference"
  run --metadata --no-dereference -d -F src "$copy"
  expect "exit status" 0 "$status"
  against_manifest --metadata --no-dereference -d -F "$copy"
done
ln -sfn h2 rsync-aHAX/rel
case_name="a link retargeted, with --no-dereference"
run --no-dereference -F src rsync-aHAX
expect_run 1 "$start
$structure
$(block rsync-aHAX file rel 'target: "h1" against "h2"')
$completed
" ""
against_manifest --no-dereference -F rsync-aHAX
case_name="a link retargeted, links followed"
run -F src rsync-aHAX
expect "exit status" 0 "$status"

# cp -a as a user: every file is the user's, the capability is gone, and cp says nothing.
mkdir user && chmod 777 user
case_name="copied with cp -a as nobody"
setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups cp -a src user/cp-a ||
  fail "$case_name: the copy failed"
run --metadata -F src/d user/cp-a/d
# What one folder shows of it: its owner and group, and its default ACL kept.
group_of_nobody="$(id -g nobody) ($(id -gn nobody))"
expect_run 1 "$start
$structure
$(block user/cp-a folder d "owner: 0 (root) against $nobody_id (nobody)" \
  "group: 0 (root) against $group_of_nobody")
$completed
" ""
case_name="copied with cp -a as nobody, whole"
run --metadata -F src user/cp-a
against_manifest --metadata -F user/cp-a

# --json: the kind, the attribute names and both values, and the count.
case_name="--json of a lost setuid bit"
run --metadata -d --json -F src cp-r
grep -q '^{"kind":"metadata","entry":"file","path":"cp-r/suid","differs":\["mode"\],"values":\[{"attribute":"mode","path1":"4755 (-rwsr-xr-x)","path2":"0755 (-rwxr-xr-x)"}\]}$' \
  <<<"$out" || fail "$case_name: no metadata line for suid: $out"
grep -q '"counts":{[^}]*"metadata":7}' <<<"$out" || fail "$case_name: metadata not counted"
grep -q '"not_compared":{}' <<<"$out" || fail "$case_name: not_compared missing"
case_name="--json without --metadata"
run --json -F src cp-r
grep -q '"metadata"\|"not_compared"' <<<"$out" && fail "$case_name: metadata in the summary"

# A manifest of version 2 records no metadata: nothing of it is compared, and that is said
# once.
case_name="a manifest of version 2 with --metadata"
{
  head -n 1 src.kvm | sed 's/"version":3,/"version":2,/'
  sed '1d;$d' src.kvm | jq -c 'del(.mode, .uid, .gid, .xattr, .xattr_base64, .xattr_error,
    .links, .link_group, .link_target, .link_target_base64)'
  tail -n 1 src.kvm
} >v2.kvm
sum=$(head -n -1 v2.kvm | sha256sum | cut -d' ' -f1)
sed -i -E "\$s/(\"sha256\":\")[0-9a-f]{64}/\1$sum/" v2.kvm
run --manifest v2.kvm --metadata -d -F cp-r
expect_run 0 "$start
$data_structure
$data
$same_data
$completed
" "kelvara-verify: metadata not compared: PATH1 is a manifest of a version before 3, which records none
"

# Not for single files, whether the mode is given, found or a manifest's, nor for recording
# a manifest, which records it all: refused.
run --write-manifest suid.kvm src/suid
for args in "--metadata src/suid cp-a/suid" "--metadata -f src/suid cp-a/suid" \
  "--no-dereference src/rel cp-a/rel" "--metadata --manifest suid.kvm cp-a/suid" \
  "--metadata --write-manifest m src" "--no-dereference --write-manifest m src"; do
  case_name="refused: $args"
  # shellcheck disable=SC2086
  run $args
  expect "exit status" 2 "$status"
  [[ -n $err ]] || fail "$case_name: nothing said"
done

# A copy on FAT: no owners, modes, hard links or attributes to compare; said once each.
if command -v fusefat >/dev/null && command -v mkfs.fat >/dev/null && [[ -c /dev/fuse ]] &&
  mkfs.fat -C -F 16 fat.img 16384 >/dev/null && mkdir fat &&
  fusefat -o rw+ fat.img fat >/dev/null 2>&1; then
  trap '{ fusermount -u "$scratch/fat" || umount "$scratch/fat"; } 2>/dev/null; rm -rf "$scratch"' EXIT
  mkdir -p plain/sub && echo one >plain/a && echo two >plain/sub/b && chmod 600 plain/a
  cp -r --preserve=timestamps plain fat/copy 2>/dev/null
  case_name="a copy on FAT"
  run --metadata -F plain fat/copy
  expect "exit status" 0 "$status"
  expect "stderr" "kelvara-verify: mode not compared: PATH2 lies on fuse.fusefat, which keeps none
kelvara-verify: owner not compared: PATH2 lies on fuse.fusefat, which keeps none
kelvara-verify: group not compared: PATH2 lies on fuse.fusefat, which keeps none
kelvara-verify: hard links not compared: PATH2 lies on fuse.fusefat, which keeps none
kelvara-verify: extended attributes, ACLs and capabilities not compared: PATH2 lies on fuse.fusefat, which keeps none
" "$err"
else
  echo "note: no FAT image through fusefat here; its case is left out" >&2
fi

finish
