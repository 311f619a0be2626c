# Sourced by the smoke tests of kelvara-verify: a scratch folder to work in, a way to run
# the verifier with its output captured, and checks that report what went wrong and go on.
#
#   source lib.sh; ...; finish
# The test's arguments: the verifier's path, then the project version.
set -uo pipefail

verify=${1:?usage: $0 path/to/kelvara-verify [version]}
[[ $verify == /* ]] || verify=$PWD/$verify
version=${2:-}
here=$(cd "$(dirname "$0")" && pwd)  # the folder of the test scripts

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends a test that this machine cannot run as skipped, which CTest reads from status 77.
skip() {
  echo "SKIP: $*" >&2
  exit 77
}

# Replaces the time of day that heads the start, completion, stop and overflow lines.
untime() { sed 's/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]/TT:TT:TT/'; }

# run ARG...: runs the verifier with standard input from /dev/null. Sets `status`, and
# `out` (time replaced) and `err`, both kept byte for byte, trailing line ends included.
run() {
  "$verify" "$@" </dev/null >"$scratch/.stdout" 2>"$scratch/.stderr"
  collect $?
}

# The closing line of a run on standard error, which says how long the run took.
closing_line='(Compared|Recorded) [0-9,]+ files?.*, in [0-9:]+(, into .*)?'

# collect STATUS: sets `status`, `out` and `err` from a run that wrote to the scratch
# folder's .stdout and .stderr, and `closing`: the closing line, taken out of `err` (""
# when there is none).
collect() {
  status=$1
  out=$(untime <"$scratch/.stdout"; echo .)
  out=${out%.}
  closing=$(grep -E -m 1 -x "$closing_line" "$scratch/.stderr")
  err=$(without_closing "$scratch/.stderr"; echo .)
  err=${err%.}
}

# without_closing FILE: what a run wrote to standard error, without its closing line.
without_closing() {
  sed -E "0,/^${closing_line}\$/{//d}" "$1"
}

# expect WHAT WANT GOT: one value of the case named in `case_name`.
expect() {
  [[ "$3" == "$2" ]] && return 0
  fail "$case_name: $1"
  diff <(printf '%s' "$2") <(printf '%s' "$3") | sed 's/^/    /' >&2
}

# expect_run STATUS STDOUT STDERR: the whole result of the last run.
expect_run() {
  expect "exit status" "$1" "$status"
  expect "stdout" "$2" "$out"
  expect "stderr" "$3" "$err"
}

# report NAME STATUS EXPECTED_STDOUT ARG...: runs one case that reports on standard output
# and nothing on standard error but its closing line, and checks it; the last line end is
# added to EXPECTED.
report() {
  case_name=$1
  local want_status=$2 want_out=$3
  shift 3
  run "$@"
  expect_run "$want_status" "$want_out"$'\n' ""
  [[ -n $closing ]] || fail "$case_name: no closing line on standard error"
}

# poll_until LIMIT_SECONDS COMMAND...: true once COMMAND succeeds, false when time is up.
poll_until() {
  local limit=$1 tries
  shift
  for ((tries = limit * 20; tries > 0; tries--)); do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}

# Fresh, empty trees "one" and "two" in the scratch folder.
new_trees() {
  chmod -R u+rwx one two 2>/dev/null
  rm -rf one two
  mkdir one two
}

# Sets `as_user`: the command prefix that runs the verifier as an unprivileged user when the
# test runs as root (root reads every folder, so a rights case would pass vacuously), or
# nothing when it already is one. Opens the scratch folder to that user.
unprivileged() {
  as_user=()
  if [[ $(id -u) -eq 0 ]]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chmod 755 "$scratch"
  fi
}

finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  exit 0
}

# Whether process PID has ended (gone, or a zombie waiting for `wait`).
ended() {
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
  [[ $state == Z ]]
}

# await_end PID LIMIT_SECONDS: waits, with a bound, for a background process to end and
# sets `status`. A process still there at the bound is killed and reported.
await_end() {
  if poll_until "$2" ended "$1"; then
    wait "$1"
    status=$?
  else
    fail "$case_name: still running ${2}s after it was told to stop"
    kill -KILL "$1"
    wait "$1"
    status=killed
  fi
}

# json_table NAME STATUS EXPECTED ARG...: a --json run read back in any order.
json_table() {
  case_name=$1
  local want_status=$2 want=$3
  shift 3
  run --json "$@"
  expect "exit status" "$want_status" "$status"
  python3 "$here/json_check.py" .stdout "$want_status" "$want" --any-order ||
    fail "$case_name: the JSON report is not as expected"
}

# shifted_copy COPY BASE: files s3600, s-3600, s7200 and s3601 in shifted/ with the modified
# time BASE (seconds), and in COPY/shifted that many seconds later.
shifted_copy() {
  mkdir shifted "$1/shifted"
  for shift in 3600 -3600 7200 3601; do
    echo "shift $shift" >"shifted/s$shift"
    echo "shift $shift" >"$1/shifted/s$shift"
    touch -d "@$2" "shifted/s$shift"
    touch -d "@$(($2 + shift))" "$1/shifted/s$shift"
  done
}

# merged_names COPY WHAT: Foo and foo copied into the folder COPY/cased, which ignores case
# (WHAT says where, for the messages): it keeps one name, the lookup of either finds it, and
# the run says which name it lost, that the folder ignores case and the name it merged into,
# by default and with --ignore-case.
merged_names() {
  mkdir -p cased
  echo first >cased/Foo
  echo other >cased/foo
  touch -d "2024-03-01 10:10:10" cased/Foo cased/foo
  cp --preserve=timestamps cased/Foo cased/foo "$1/cased/" || fail "cannot copy into $2"
  [[ $(ls "$1/cased") == Foo ]] || fail "$2 keeps both Foo and foo: $(ls "$1/cased")"
  for rules in "" "--ignore-case"; do
    # shellcheck disable=SC2086
    json_table "names merged in $2 ${rules:-by default}" 1 "[
      (\"missing\", \"file\", \"$1/cased/foo\",
       {\"same_name_as\": \"Foo\", \"name_differs_in\": \"case\", \"case_insensitive_folder\": True,
        \"merged_into\": \"Foo\"})]" \
      $rules cased "$1/cased"
  done
  # Notes.txt and notes.txt of other sizes, the copy keeping the first (as cp -r leaves it,
  # refusing the second): the name lost is MISSING once, never compared with the one kept.
  mkdir -p sized "$1/sized"
  echo "first, longer" >sized/Notes.txt
  echo second >sized/notes.txt
  touch -d "2024-03-01 10:10:10" sized/Notes.txt sized/notes.txt
  cp --preserve=timestamps sized/Notes.txt "$1/sized/" || fail "cannot copy into $2"
  for rules in "" "--ignore-case"; do
    # shellcheck disable=SC2086
    json_table "names of other sizes merged in $2 ${rules:-by default}" 1 "[
      (\"missing\", \"file\", \"$1/sized/notes.txt\",
       {\"same_name_as\": \"Notes.txt\", \"name_differs_in\": \"case\",
        \"case_insensitive_folder\": True, \"merged_into\": \"Notes.txt\"})]" \
      $rules sized "$1/sized"
  done
}
