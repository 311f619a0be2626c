#!/usr/bin/env bash
# Manifests through pipes: '-' is standard output for --write-manifest and standard input
# for --manifest, so that a record goes straight into a check (over ssh, say); a manifest
# that is neither a file nor a pipe is refused at once; a stop ends a run that waits for a
# pipe's writer or reader at once, and one whose copy lies on a FUSE server that was
# stopped at the second stop.
#
# The stopped FUSE server holds up every process that looks at its mount (a list of the
# machine's volumes asks each one's size), other tests among them: as root, the test runs
# in a mount namespace of its own, where no one else sees the mount.
if [[ -z ${KELVARA_OWN_MOUNTS:-} && $(id -u) -eq 0 ]] && command -v unshare >/dev/null &&
  unshare -m --propagation private true 2>/dev/null; then
  KELVARA_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

mkdir -p tree/sub
echo a >tree/a.txt
echo b >tree/sub/b.txt
cp -a tree same
cp -a tree changed
echo longer >changed/a.txt

# ---------------------------------------------------------------------------------------
# A record piped into a check, with and without --check-data, and into a check that finds
# a difference: the report is the one a manifest file gives.
"$verify" --write-manifest kept.kvm tree || fail "no manifest written"
for copy in same changed; do
  for data in "" -d; do
    case_name="--write-manifest - tree | --manifest - $copy $data"
    # shellcheck disable=SC2086 # -d or nothing
    "$verify" --manifest kept.kvm $data "$copy" </dev/null >.want 2>/dev/null
    want_status=$?
    # shellcheck disable=SC2086
    "$verify" --write-manifest - tree 2>.writer | "$verify" --manifest - $data "$copy" \
      >.stdout 2>.stderr
    statuses=("${PIPESTATUS[@]}")
    collect "${statuses[1]}"
    expect "the writer's exit status" 0 "${statuses[0]}"
    expect "the writer's stderr, but its closing line" "" "$(without_closing .writer)"
    grep -qE -x "$closing_line" .writer || fail "$case_name: the writer wrote no closing line"
    want=$(untime <.want; echo .)
    expect_run "$want_status" "${want%.}" ""
  done
done
case_name="a manifest given on standard input from a file"
"$verify" --manifest - same <kept.kvm >.stdout 2>.stderr
collect $?
expect "exit status" 0 "$status"
case_name="'-' as both manifests"
run --manifest - --manifest -
expect "exit status" 2 "$status"
[[ $err == *"standard input holds one"* ]] || fail "$case_name: not said why: '$err'"

# Neither a file nor a pipe: refused at once, before anything is opened.
mkdir folder
rows=("a character device|/dev/zero|is a character device" "a folder|folder|is a folder")
for row in "${rows[@]}"; do
  IFS='|' read -r case_name file says <<<"$row"
  run --manifest "$file" same
  expect_run 2 "" "kelvara-verify: $file $says: a manifest is read from a file or a pipe
"
done

# ---------------------------------------------------------------------------------------
# A FIFO that nobody writes, or reads: the first SIGTERM ends the run at once, as stopped,
# with the --json verdict line where a report was asked for, and no manifest left.
mkfifo fifo
rows=(
  "--manifest fifo same|kelvara-verify: stopped while the manifest was read; nothing was compared|"
  "--manifest fifo --json same|kelvara-verify: stopped while the manifest was read; nothing was compared|not_finished"
  "--write-manifest fifo tree|kelvara-verify: stopped; no manifest was written to 'fifo'|"
)
for row in "${rows[@]}"; do
  IFS='|' read -r args says verdict <<<"$row"
  case_name="SIGTERM while $args waits for the other end"
  rm -f .stdout .stderr
  # shellcheck disable=SC2086 # the arguments of the row
  "$verify" $args </dev/null >.stdout 2>.stderr &
  pid=$!
  poll_until 30 grep -qs wait_for_partner "/proc/$pid/task/"*/wchan ||
    fail "$case_name: it never came to wait in the open"
  kill -TERM "$pid"
  await_end "$pid" 10
  collect "$status"
  expect "exit status" 3 "$status"
  expect "stderr" "$says"$'\n' "$err"
  if [[ -n $verdict ]]; then
    expect "the verdict" "\"$verdict\" 3" "$(jq -r '"\(.verdict|tojson) \(.exit_status)"' <<<"$out")"
  else
    expect "stdout" "" "$out"
  fi
  compgen -G "fifo.tmp-*" >/dev/null && fail "$case_name: a temporary file was left"
done

# ---------------------------------------------------------------------------------------
# A copy on a FUSE server that was stopped: every request to it waits for good. The first
# SIGTERM stops the run; the second ends the program at once, whatever its threads wait in.
# What ran so far counts even where this part cannot run: a failure fails the test.
fuse_missing() {
  ((failures == 0)) || finish
  skip "$1"
}
for tool in fusefat mkfs.fat; do
  command -v "$tool" >/dev/null || fuse_missing "$tool is missing"
done
mkfs.fat -C -F 16 fat.img 16384 >/dev/null || fuse_missing "cannot make a FAT image"
mkdir fat
fusefat -f -o rw+ fat.img fat >/dev/null 2>&1 &
server=$!
trap 'kill -CONT $server 2>/dev/null; { fusermount -u "$scratch/fat" || umount -l "$scratch/fat"; } 2>/dev/null; kill $server 2>/dev/null; rm -rf "$scratch"' EXIT
poll_until 10 eval '[[ $(awk -v m="$scratch/fat" '\''$5 == m { print $8 }'\'' /proc/self/mountinfo) == fuse.fusefat ]]' ||
  fuse_missing "cannot mount a FAT image with fusefat"
cp -r tree fat/copy || fail "cannot copy into the FAT image"
kill -STOP "$server"
# Two signals pending at once are one: the second goes after the first was taken.
term_pending() { (((16#$(sed -n 's/^ShdPnd:\t*//p' "/proc/$pid/status") & (1 << 14)) != 0)); }
for args in "tree fat/copy" "--manifest kept.kvm fat/copy"; do
  case_name="two SIGTERMs to $args on a stopped FUSE server"
  # shellcheck disable=SC2086 # the arguments of the row
  "$verify" $args </dev/null >.stdout 2>.stderr &
  pid=$!
  # Asleep and, a while later, still there: waiting for the server.
  poll_until 30 eval '[[ $(cut -d" " -f3 /proc/$pid/stat) == [SD] ]]'
  sleep 0.5
  ended "$pid" && fail "$case_name: it did not wait for the server"
  kill -TERM "$pid"
  poll_until 10 eval '! term_pending' ||
    fail "$case_name: the first SIGTERM was never taken"
  kill -TERM "$pid"
  await_end "$pid" 10
  expect "exit status" 3 "$status"
done
kill -CONT "$server"

finish
