#!/usr/bin/env bash
# The real Kelvara window on a virtual X display, driven by keyboard through xdotool:
#   1. a first start shows the About box, then the main window; Escape closes it and the
#      settings file holds the six values;
#   2. closing the window during a data check that would take hours ends the program at
#      once with status 0, the settings written;
#   3. the session ends under the program (SIGTERM, with a box open, or the display goes
#      away): the choices changed since the start are written all the same.
# Usage: window_test.sh path/to/kelvara. Exit status 77: no virtual display here (skipped).
set -uo pipefail

app=${1:?usage: $0 path/to/kelvara}
[[ $app == /* ]] || app=$PWD/$app
if [[ -z ${KELVARA_ON_XVFB:-} ]]; then
  for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  KELVARA_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi

scratch=$(mktemp -d)
pid=
xserver=
trap '[[ -n $pid ]] && kill -9 "$pid" 2>/dev/null; [[ -n $xserver ]] && kill "$xserver" 2>/dev/null
  rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
store=$XDG_CONFIG_HOME/TW-Kelvara/kelvara.conf
main_title="Kelvara - Verify File or Folder"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The id of the visible window titled $1, waiting up to 20 s; empty when none came.
window() {
  timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}

# Gives the window $1 the keyboard and types the keys that follow.
keys() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  xdotool key --delay 50 "$@"
}

# Waits up to $1 seconds for the program to end; sets `status` (124 when it did not end).
wait_end() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$pid" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
      status=124
      return
    fi
    sleep 0.1
  done
  wait "$pid"
  status=$?
  pid=
}

# The value of $1 in the settings file.
stored() { sed -n "s/^$1=//p" "$store"; }

# --- 1. First start ----------------------------------------------------------------------
"$app" 2>"$scratch/stderr1" &
pid=$!
about=$(window "About Kelvara")
if [[ -z $about ]]; then
  fail "first start: no About box"
else
  [[ -z $(xdotool search --onlyvisible --name "^$main_title\$" 2>/dev/null) ]] ||
    fail "first start: the main window showed before the About box closed"
  keys "$about" Return
  main=$(window "$main_title")
  if [[ -z $main ]]; then
    fail "first start: no main window after the About box"
  else
    keys "$main" Escape
  fi
fi
wait_end 20
[[ $status == 0 ]] || fail "first start: exit status $status"
if [[ -f $store ]]; then
  for key in VTYPE CHKD FDR1 FDR2 FILE1 FILE2; do
    grep -q "^$key=" "$store" || fail "first start: $key is not in the settings file"
  done
  [[ $(stored VTYPE) == 0 && $(stored CHKD) == 0 ]] || fail "first start: not the defaults"
else
  fail "first start: no settings file at $store"
fi

# --- 2. Closing during a long run --------------------------------------------------------
truncate -s 1T "$scratch/one" "$scratch/two"
mkdir -p "$(dirname "$store")"
printf '[General]\nVTYPE=0\nCHKD=1\nFILE1=%s\nFILE2=%s\nFDR1=\nFDR2=\n' \
  "$scratch/one" "$scratch/two" >"$store"
"$app" 2>"$scratch/stderr2" &
pid=$!
main=$(window "$main_title")
if [[ -z $main ]]; then
  fail "long run: no main window"
else
  # From the selected mode, Tab goes to Check Data, Compare permissions, Select 1, path 1,
  # Select 2, path 2, the status box and Verify; Space presses it.
  keys "$main" Tab Tab Tab Tab Tab Tab Tab Tab space
  reading=
  for _ in $(seq 100); do
    if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "$scratch/one"; then
      reading=1
      break
    fi
    sleep 0.1
  done
  [[ -n $reading ]] || fail "long run: the data check did not start"
  keys "$main" Escape
fi
wait_end 10
[[ $status == 0 ]] || fail "long run: exit status $status (124: did not end)"
[[ $(stored FILE1) == "$scratch/one" && $(stored CHKD) == 1 ]] ||
  fail "long run: the settings were not written back"

# --- 3. The session ends under the program --------------------------------------------
# Single-file mode, Check Data off; the keys tick Check Data, then the session ends: by
# SIGTERM with the About box open over the window, or by the display going away.
for ending in sigterm display; do
  printf '[General]\nVTYPE=0\nCHKD=0\nFILE1=%s\nFILE2=%s\nFDR1=\nFDR2=\n' \
    "$scratch/one" "$scratch/two" >"$store"
  display=$DISPLAY
  if [[ $ending == display ]]; then
    # A display of its own, which can go away under the program.
    Xvfb -displayfd 4 -screen 0 800x600x24 4>"$scratch/display" 2>/dev/null &
    xserver=$!
    for _ in $(seq 100); do
      [[ -s $scratch/display ]] && break
      sleep 0.1
    done
    display=:$(<"$scratch/display")
  fi
  DISPLAY=$display "$app" 2>"$scratch/stderr-$ending" &
  pid=$!
  main=$(DISPLAY=$display window "$main_title")
  if [[ -z $main ]]; then
    fail "$ending: no main window"
    kill -9 "$pid"
    pid=
    continue
  fi
  # From the selected mode, Tab goes to Check Data; Space ticks it.
  DISPLAY=$display keys "$main" Tab space
  if [[ $ending == sigterm ]]; then
    DISPLAY=$display keys "$main" F1
    [[ -n $(window "Help on Kelvara") ]] || fail "sigterm: F1 opened no Help"
    kill -TERM "$pid"
  else
    sleep 0.5  # the key has been taken
    kill "$xserver"
    wait "$xserver" 2>/dev/null
    xserver=
  fi
  wait_end 10
  [[ $status != 124 ]] || fail "$ending: the program did not end"
  [[ $(stored CHKD) == 1 ]] || fail "$ending: Check Data was not written (CHKD=$(stored CHKD))"
  [[ $(stored FILE1) == "$scratch/one" ]] || fail "$ending: the paths were not written back"
done

if ((failures > 0)); then
  cat "$scratch"/stderr* >&2
  exit 1
fi
echo "window smoke test passed"
