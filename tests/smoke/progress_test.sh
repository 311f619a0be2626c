#!/usr/bin/env bash
# The progress display on a terminal (`script` provides one): it shows the share of bytes
# during a data comparison, is erased before the report goes on, and is absent with --quiet.
source "$(dirname "$0")/lib.sh"

# Far too long to read before the test stops the run, even on a busy machine.
truncate -s 1T big1 big2

# run_on_terminal ARG...: starts the verifier on a terminal in the background, its
# terminal output in tty.txt; sets `pid` (the verifier) and `terminal` (script).
run_on_terminal() {
  rm -f .pid
  script -qec "echo \$\$ >.pid; exec '$verify' $*" /dev/null </dev/null >tty.txt 2>&1 &
  terminal=$!
  poll_until 60 test -s .pid || fail "$case_name: the verifier did not start"
  pid=$(cat .pid)
}

# stop_on_terminal: Ctrl-C's signal to the verifier, then the end of both.
stop_on_terminal() {
  kill -INT "$pid"
  await_end "$terminal" 60
  expect "exit status" 3 "$status"
}

case_name="progress on a terminal"
run_on_terminal -d big1 big2
draws() { grep -qE 'Checking file data [0-9]+%' tty.txt; }
poll_until 60 draws || fail "$case_name: no progress line appeared"
stop_on_terminal
flat=$(cat -v tty.txt | tr -d '\n')
after_erase=${flat##*'^M^[[K'}  # what follows the last erasing of the line
[[ $flat == *'^M^[[K'* && $after_erase != *"Checking file data "[0-9]* ]] ||
  fail "$case_name: the progress line was not erased at the end: $after_erase"
[[ $flat == *'^M^[[K'[0-9][0-9]:[0-9][0-9]:[0-9][0-9]'  Verify terminated by user!'* ]] ||
  fail "$case_name: the stop line does not follow on a clean line: $after_erase"

# Quiet: stopped only once gigabytes were compared, long after the first tick would have
# drawn the line.
case_name="--quiet on a terminal"
run_on_terminal -q -d big1 big2
read_enough() { (($(sed -n 's/^rchar: //p' "/proc/$pid/io") >= 4 << 30)); }
poll_until 120 read_enough || fail "$case_name: the comparison did not get going"
stop_on_terminal
grep -q 'Checking file data [0-9]' tty.txt && fail "$case_name: a progress line appeared"
grep -q $'\e' tty.txt && fail "$case_name: terminal controls written"

finish
