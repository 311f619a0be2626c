#!/usr/bin/env bash
# Stopping a run: SIGINT or SIGTERM during a long data comparison is the Stop command
# (its line on standard output, status 3, and the run ends soon after); a second signal
# ends the program at once even when its output is stuck.
source "$(dirname "$0")/lib.sh"

start='TT:TT:TT  Verify started.'
stopped='TT:TT:TT  Verify terminated by user!'

# Two identical sparse files, far too long to read before the signal comes, even on a
# busy machine.
truncate -s 1T big1 big2
mkdir one two
ln big1 one/big
ln big2 two/big

# Each row: signal | arguments | the report up to the stop line.
rows=(
  "INT|-d big1 big2|$start
Checking file data...
$stopped"
  "TERM|-d one two|$start
Checking Folders and File Sizes...
Checking file data...
$stopped"
)
for row in "${rows[@]}"; do
  IFS='|' read -r signal args want <<<"$row"
  want=${row#*|*|}
  case_name="SIG$signal during $args"
  # A report left by the case before would look like this run's at once, and the signal
  # would reach the shell's child before it had become the verifier.
  rm -f .stdout .stderr
  "$verify" $args </dev/null >.stdout 2>.stderr &
  pid=$!
  poll_until 60 grep -q 'Checking file data' .stdout ||
    fail "$case_name: the data comparison never began"
  kill -s "$signal" "$pid"
  await_end "$pid" 60
  expect "exit status" 3 "$status"
  expect "stdout" "$want" "$(untime <.stdout)"
  expect "stderr" "" "$(without_closing .stderr)"
done

# A reader that never reads: the report fills the pipe and its writer blocks for good,
# so only the second signal can end the program, whichever thread is the writer (the one
# that takes the signals among them). A pipe holds 64 KiB, but only 8 KiB once the user's
# pipes hold more pages than the system's soft limit (as when many tests run at once), so
# each case runs with a pipe as made and with one cut to 4 KiB; a write of up to 4 KiB
# that does not fit waits whole. The writer counts as stuck when it has written what a
# full pipe holds, or when a thread of it sleeps in a pipe write.
rm -rf one two
mkdir one two
(cd one && touch f{1..5000})
pipe_full() {
  (($(sed -n 's/^wchar: //p' "/proc/$pid/io") >= 65536 - 4096)) ||
    grep -qs 'pipe_write' /proc/"$pid"/task/*/wchan
}
# Two signals pending at once are one: the second goes after the first was taken.
int_pending() { (((16#$(sed -n 's/^ShdPnd:\t*//p' "/proc/$pid/status") & 2) != 0)); }
for size in made 4096; do
  case_name="second SIGINT while the output is stuck (pipe: $size)"
  rm -f stuck
  mkfifo stuck
  exec 7<>stuck
  if [[ $size != made ]]; then
    python3 -c 'import fcntl, os, sys; fcntl.fcntl(os.open("stuck", os.O_RDWR), fcntl.F_SETPIPE_SZ, int(sys.argv[1]))' "$size" ||
      fail "$case_name: the pipe could not be cut"
  fi
  "$verify" one two </dev/null >stuck 2>.stderr &
  pid=$!
  if ! poll_until 60 pipe_full; then
    fail "$case_name: the report never filled the pipe"
    kill -KILL "$pid"
    wait "$pid"
  else
    kill -INT "$pid"
    poll_until 60 eval '! int_pending' || fail "$case_name: the first SIGINT was never taken"
    kill -INT "$pid"
    await_end "$pid" 60
    expect "exit status" 3 "$status"
    expect "stderr" "" "$(cat .stderr)"
  fi
  exec 7<&-
done

finish
