#!/usr/bin/env bash
# The real Kelvara window over the accessibility bus (AT-SPI), as a screen reader uses it,
# on a virtual X display with a session bus of its own: the names of the boxes and their
# order, the menus and Help by keyboard, a folder verification started and stopped with
# Space, where the focus is during and after it and after the file dialog, the progress
# bar's values and the outcome's notification (window_access_check.py does the reading).
# Usage: window_access_test.sh path/to/kelvara. Exit status 77: no virtual display, session
# bus or AT-SPI here (skipped).
set -uo pipefail

app=${1:?usage: $0 path/to/kelvara}
[[ $app == /* ]] || app=$PWD/$app
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${KELVARA_ON_XVFB:-} ]]; then
  for tool in xvfb-run xdotool dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
    { echo "SKIP: python3-pyatspi is not installed"; exit 77; }
  KELVARA_ON_XVFB=1 exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$0" "$@"
fi

scratch=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill -9 "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Two folders whose data check takes minutes, a few small files beside the large one.
for side in one two; do
  mkdir -p "$scratch/$side/sub"
  truncate -s 50G "$scratch/$side/large"
  for i in 1 2 3; do echo "$i" >"$scratch/$side/sub/file$i"; done
  touch -d @1600000000 "$scratch/$side/large" "$scratch/$side/sub"/*
done
mkdir -p "$XDG_CONFIG_HOME/TW-Kelvara"
printf '[General]\nVTYPE=1\nCHKD=1\nFDR1=%s\nFDR2=%s\nFILE1=\nFILE2=\n' \
  "$scratch/one" "$scratch/two" >"$XDG_CONFIG_HOME/TW-Kelvara/kelvara.conf"

"$app" 2>"$scratch/stderr" &
pid=$!
id=$(timeout 20 xdotool search --sync --onlyvisible --name "^Kelvara - Verify File or Folder\$" |
  head -n 1)
if [[ -z $id ]]; then
  echo "FAIL: no main window" >&2
  cat "$scratch/stderr" >&2
  exit 1
fi
xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"

timeout 120 /usr/bin/python3 "$here/window_access_check.py" "$scratch"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
if ((status != 0)); then
  cat "$scratch/stderr" >&2
  exit 1
fi
echo "window accessibility smoke test passed"
