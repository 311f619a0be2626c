#!/usr/bin/env bash
# A reader that closes the pipe early (`| head -n 1`): the verifier stops its run and ends
# quietly with status 3, and the pipeline never hangs.
source "$(dirname "$0")/lib.sh"

# 10,000 files missing from the second tree: far more report than a pipe holds.
mkdir one two
(cd one && touch f{00001..10000})

case_name="kelvara-verify one two | head -n 1"
# `timeout` bounds the pipeline; 124 means it hung.
timeout 120 bash -c '"$1" one two </dev/null 2>.stderr | head -n 1 >.first
                     echo "${PIPESTATUS[0]}" >.status' _ "$verify"
expect "pipeline" 0 $?
expect "exit status" 3 "$(cat .status)"
expect "first line" "TT:TT:TT  Verify started." "$(untime <.first)"
expect "stderr" "" "$(without_closing .stderr)"

finish
