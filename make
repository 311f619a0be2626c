#!/usr/bin/env bash
# The front door on a machine that has no `make` yet (a fresh Debian 12 has none):
# installs what building and testing need, `make` among them, then hands its arguments
# to GNU make and the Makefile, so every target works through it:
#
#   ./make run    ./make test    ./make bench    ./make build KELVARA_WINDOW=OFF
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")"

# KELVARA_WINDOW=OFF given as make's argument leaves Qt uninstalled here too.
for arg in "$@"; do
  case $arg in KELVARA_WINDOW=*) export KELVARA_WINDOW="${arg#*=}" ;; esac
done
scripts/install-deps

# GNU make from PATH, never this script again (a PATH that holds `.`).
mapfile -t candidates < <(type -ap make)
for candidate in "${candidates[@]}"; do
  [[ $(realpath "$candidate") == "$self" ]] || exec "$candidate" "$@"
done
echo "make: GNU make is not on PATH after scripts/install-deps" >&2
exit 127
