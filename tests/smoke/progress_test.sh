#!/usr/bin/env bash
# The progress display on a terminal (`script` provides one): the counts while folders and
# files are checked, the share of bytes, the rate and the time left during a data
# comparison, never as wide as the terminal; erased before the report goes on, a closing
# line with the counts at the end, and none of it with --quiet. Off a terminal (a log of a
# run from cron), the closing line and the hints without the progress line.
source "$(dirname "$0")/lib.sh"

# Far too long to read before the test stops the run, even on a busy machine.
truncate -s 1T big1 big2

# run_on_terminal ARG...: starts the verifier on a terminal of `columns` columns (80 unless
# set) in the background, its terminal output in tty.txt; sets `pid` (the verifier) and
# `terminal` (script).
run_on_terminal() {
  rm -f .pid
  script -qec "stty cols ${columns:-80}; echo \$\$ >.pid; exec '$verify' $*" /dev/null \
    </dev/null >tty.txt 2>&1 &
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

# The progress lines drawn so far, checked to fit `columns`.
lines() { python3 "$here/progress_lines.py" tty.txt "${columns:-80}"; }
# shows REGEX: whether a progress line drawn so far matches REGEX (extended).
shows() { grep -qE "$1" <<<"$(lines)"; }

case_name="progress on a terminal"
columns=120  # room for every part of the line
run_on_terminal -d big1 big2
data_line='^Checking file data [0-9]+%  [0-9.]+ [KMGT]?i?B of 1\.0 TiB  [0-9.]+ [KMGT]?i?B/s'
poll_until 60 shows "$data_line" || fail "$case_name: no data line appeared: $(lines | tail -1)"
# Once the comparison has settled, the time left, before the findings.
poll_until 60 shows "$data_line  about [0-9:]+ left  0 differences\$" ||
  fail "$case_name: no time left appeared: $(lines | tail -1)"
stop_on_terminal
lines >/dev/null || fail "$case_name: a line as wide as the terminal"
flat=$(cat -v tty.txt | tr -d '\n')
after_erase=${flat##*'^M^[[K'}  # what follows the last erasing of the line
[[ $flat == *'^M^[[K'* && $after_erase != *"Checking file data "[0-9]* ]] ||
  fail "$case_name: the progress line was not erased at the end: $after_erase"
[[ $flat == *'^M^[[K'[0-9][0-9]:[0-9][0-9]:[0-9][0-9]'  Verify terminated by user!'* ]] ||
  fail "$case_name: the stop line does not follow on a clean line: $after_erase"

grep -qE $'(^|\e\[K)Compared 1 file, [0-9.]+ [KMGT]?i?B of data: 0 differences, 0 errors, in [0-9]+:[0-9]{2}\r?$' tty.txt ||
  fail "$case_name: no closing line after the stop: $(tail -c 300 tty.txt | cat -v)"
unset columns

# Folders: the counts while the trees are walked (the line is drawn at once), then the
# data line, on a narrow terminal that leaves out what does not fit.
case_name="folders on a narrow terminal"
new_trees
mkdir one/a two/a
for i in $(seq 1 3000); do echo "$i" >"one/a/$i"; done
cp -a one/a/. two/a/
echo x >two/a/extra
ln big1 one/big
ln big2 two/big
columns=40
run_on_terminal -d one two
poll_until 60 shows '^Checking file data [0-9]+%' ||
  fail "$case_name: no data line appeared: $(lines | tail -1)"
stop_on_terminal
lines >/dev/null || fail "$case_name: a line as wide as the terminal"
shows '^Checking folders and files: [0-9,]+ files?$' ||
  fail "$case_name: no walk line: $(lines | head -3)"
unset columns

# A whole run: its closing line follows the report, with the counts of what it compared.
case_name="the closing line of a whole run"
new_trees
mkdir one/a two/a
head -c 100000 /dev/zero >one/a/f
cp one/a/f two/a/f
echo same >one/g
echo diff >two/g
run_on_terminal -d one two
await_end "$terminal" 60
expect "exit status" 1 "$status"
grep -qE $'(^|\e\[K)Compared 2 files in 2 folders, 97.7 KiB of data: 1 difference, 0 errors, in 0:0[0-9]\r?$' tty.txt ||
  fail "$case_name: not the closing line: $(tail -c 300 tty.txt | cat -v)"

# Quiet: stopped only once gigabytes were compared, long after the first tick would have
# drawn the line.
case_name="--quiet on a terminal"
run_on_terminal -q -d big1 big2
read_enough() { (($(sed -n 's/^rchar: //p' "/proc/$pid/io") >= 4 << 30)); }
poll_until 120 read_enough || fail "$case_name: the comparison did not get going"
stop_on_terminal
grep -qE 'Checking file data [0-9]|Compared [0-9]' tty.txt &&
  fail "$case_name: a progress or closing line appeared"
grep -q $'\e' tty.txt && fail "$case_name: terminal controls written"

# A run from cron, standard error to a log: no progress line and no terminal controls, but
# the closing line and the hints, as on a terminal; with --quiet, nothing.
new_trees
head -c 100000 /dev/zero >one/f
cp -p one/f two/f
echo clock >one/clock
echo clock >two/clock
touch -d "2024-03-01 10:00:00" one/clock
touch -d "2024-03-01 11:00:00" two/clock
case_name="standard error to a log"
"$verify" one two </dev/null >/dev/null 2>log.txt
expect "exit status" 1 "$?"
expect "the log" "Compared 2 files in 1 folder: 1 difference, 0 errors, in 0:00
kelvara-verify: 1 MODIFIED TIME differs by a whole number of hours (a drive that keeps local time, such as FAT or exFAT, after a change of time zone or daylight saving); --time-shift 1 counts such shifts as the same time" \
  "$(sed -E 's/, in [0-9]+:[0-9]{2}$/, in 0:00/' log.txt)"
case_name="a manifest written, standard error to a log"
"$verify" --write-manifest one.kvm one </dev/null >/dev/null 2>log.txt
expect "exit status" 0 "$?"
expect "the log" "Recorded 2 files in 1 folder, 97.7 KiB of data, in 0:00, into one.kvm" \
  "$(sed -E 's/, in [0-9]+:[0-9]{2},/, in 0:00,/' log.txt)"
case_name="standard error to a log, --quiet"
"$verify" -q one two </dev/null >/dev/null 2>log.txt
expect "exit status" 1 "$?"
expect "the log" "" "$(cat log.txt)"

finish
