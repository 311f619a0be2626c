#!/usr/bin/env bash
# Each kind of FILE that --write-manifest may be given, end to end: a new name, an empty
# file, a manifest, a file that is not one, a link to each of those and to a folder,
# /dev/stdout and /proc/self/fd/1 to a file and to a pipe, a FIFO, a process substitution
# and '-'. The manifest lands where FILE leads, links stay links, a file that is not a
# manifest is left alone, and nothing else changes. It runs as root in a mount namespace of
# its own, with the /dev-like folder on a tmpfs mounted there alone, so that a fault can
# never replace a link that other programs of the machine use.
if [[ -z ${KELVARA_OWN_NAMESPACE:-} ]]; then
  [[ $(id -u) -eq 0 ]] || {
    echo "SKIP: needs root for a mount namespace of its own" >&2
    exit 77
  }
  unshare --mount true 2>/dev/null || {
    echo "SKIP: no mount namespace can be made here" >&2
    exit 77
  }
  KELVARA_OWN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

# The namespace is this test's own: a mount here is seen nowhere else.
[[ $(findmnt -n -o PROPAGATION /) == private ]] || skip "the mount namespace is not private"
mkdir dev
mount -t tmpfs kelvara-dev dev || skip "cannot mount a tmpfs"
trap 'umount dev 2>/dev/null; rm -rf "$scratch"' EXIT
ln -s /proc/self/fd/1 dev/stdout

mkdir -p tree/sub folder
echo a >tree/a.txt
echo b >tree/sub/b.txt
"$verify" --write-manifest older.kvm tree || fail "no manifest written"

# Each row: what | FILE | how standard output is given (>NAME, pipe: through a pipe into
# out, >>NAME, or nothing) | exit status | where the manifest lands ("": nowhere).
# The names m, l and notes are made anew for each row by `setup`.
rows=(
  "a new name|m||0|m"
  "an empty file|m||0|m"
  "a manifest|m||0|m"
  "a file that is not a manifest|m||2|"
  "a link that leads nowhere yet|l||0|m"
  "a link to an empty file|l||0|m"
  "a link to a manifest|l||0|m"
  "a link to a file that is not a manifest|l||2|"
  "a link to a folder|l||2|"
  "/dev/stdout to a file|dev/stdout|>out|0|out"
  "/dev/stdout to a pipe|dev/stdout|pipe|0|out"
  "/dev/stdout appended to a file that is not a manifest|dev/stdout|>>notes|2|"
  "/proc/self/fd/1 to a file|/proc/self/fd/1|>out|0|out"
  "/proc/self/fd/1 to a pipe|/proc/self/fd/1|pipe|0|out"
  "'-' to a file|-|>out|0|out"
  "'-' to a pipe|-|pipe|0|out"
  "a FIFO|fifo||0|out"
  "a process substitution|>(cat >out)||0|out"
)
setup() {
  rm -rf m l notes out fifo
  echo "kept notes" >notes
  case $1 in
    "an empty file" | "a link to an empty file") : >m ;;
    "a manifest" | "a link to a manifest") cp older.kvm m ;;
    *"not a manifest") echo photo >m ;;
  esac
  case $1 in
    "a link to a folder") ln -s folder l ;;
    "a link"*) ln -s m l ;;
    "a FIFO") mkfifo fifo ;;
  esac
}
# Every name here but the case's own, with what it holds or leads to.
state() {
  find . dev -maxdepth 1 ! -name . ! -name dev ! -name out ! -name .stdout ! -name .stderr \
    -printf '%p %y %l %s\n' | sort
  sha256sum notes older.kvm
  [[ -e m ]] && sha256sum m
}

for row in "${rows[@]}"; do
  IFS='|' read -r case_name file output want lands <<<"$row"
  setup "$case_name"
  before=$(state)
  case $case_name in
    "a FIFO")
      cat fifo >out &
      reader=$!
      "$verify" --write-manifest fifo tree </dev/null >.stdout 2>.stderr
      collect $?
      wait "$reader"
      ;;
    "a process substitution")
      "$verify" --write-manifest >(cat >out) tree </dev/null >.stdout 2>.stderr
      collect $?
      # The substitution's reader may still be writing when the verifier ends.
      poll_until 10 eval 'tail -n 1 out 2>/dev/null | grep -q "^{\"entries\""'
      ;;
    *)
      case $output in
        ">out") "$verify" --write-manifest "$file" tree </dev/null >out 2>.stderr ;;
        ">>notes") "$verify" --write-manifest "$file" tree </dev/null >>notes 2>.stderr ;;
        "") "$verify" --write-manifest "$file" tree </dev/null >.stdout 2>.stderr ;;
      esac
      collect $?
      if [[ $output == pipe ]]; then
        "$verify" --write-manifest "$file" tree </dev/null 2>.stderr | cat >out
        collect "${PIPESTATUS[0]}"
      fi
      ;;
  esac
  expect "exit status" "$want" "$status"
  if [[ -n $lands ]]; then
    [[ $want != 0 || -z $err ]] || fail "$case_name: said '$err'"
    "$verify" --manifest "$lands" tree </dev/null >/dev/null 2>&1 ||
      fail "$case_name: $lands is no manifest of the tree"
  else
    [[ $err == "kelvara-verify: cannot write the manifest "* ]] || fail "$case_name: said '$err'"
  fi
  # What changed is the manifest's own name and nothing else: links stay links, notes and
  # a file that is not a manifest are as they were, and no temporary file is left.
  after=$(state)
  if [[ -n $lands && $lands == m ]]; then
    expect "everything else" "$(grep -v '^\./m \| m$' <<<"$before")" \
      "$(grep -v '^\./m \| m$' <<<"$after")"
  else
    expect "everything else" "$before" "$after"
  fi
  [[ $(readlink dev/stdout) == /proc/self/fd/1 ]] || fail "$case_name: dev/stdout is no longer the link"
done

finish
