#!/usr/bin/env bash
# The command line: bad ones end with status 2, a message and the hint on standard error
# and nothing on standard output; --help and --version; the help and the manual page
# document the same options and exit statuses.
source "$(dirname "$0")/lib.sh"

hint="Try 'kelvara-verify --help'."
mkdir one two

# Each row: what is wrong | the arguments, split at blanks.
bad_lines=(
  "no paths|"
  "one path|one"
  "three paths|one two three"
  "options only|-d -q"
  "unknown long option|--frobnicate one two"
  "long option by a prefix|--check one two"
  "unknown short option|-z one two"
  "unknown letter in a cluster|-dz one two"
  "limit without its number|one two --limit"
  "short limit without its number|one two -l"
  "limit not a number|--limit many one two"
  "limit negative|--limit -5 one two"
  "limit zero|--limit=0 one two"
  "limit with trailing text|-l12x one two"
  "limit beyond any size|--limit 99999999999999999999999 one two"
  "value given to a flag|--yes=1 one two"
  "exclude without its pattern|one two -x"
  "long exclude without its pattern|one two --exclude"
  "modify window not a number|--modify-window=soon one two"
  "modify window negative|--modify-window -1 one two"
  "modify window without its number|one two --modify-window"
  "--file with --folder|-f -F one two"
  "--folder with --file|--folder one two --file"
  "--require-device-reads without --check-data|--require-device-reads one two"
  "--require-device-reads with --cached|-d --cached --require-device-reads one two"
  "--require-device-reads with --write-manifest|--write-manifest m --require-device-reads one"
  "a path with two manifests|--manifest m --manifest n one"
  "three manifests|--manifest m --manifest n --manifest o"
  "--require-device-reads with two manifests|-d --require-device-reads --manifest m --manifest n"
)
for row in "${bad_lines[@]}"; do
  case_name="usage error: ${row%%|*}"
  read -ra args <<<"${row#*|}"
  run "${args[@]}"
  expect "exit status" 2 "$status"
  expect "stdout" "" "$out"
  [[ $err == "kelvara-verify: "?*$'\n'"$hint"$'\n' && $(wc -l <.stderr) -eq 2 ]] ||
    fail "$case_name: stderr is not one message and the hint: $err"
done

# On a terminal, what was given is quoted with the bytes that the terminal would act on
# escaped, as report paths are; elsewhere byte for byte.
title=$'\e]0;X\a'
rows=(
  "a modify window|--modify-window|invalid modify window '"
  "a limit|-l|invalid limit '"
  "an unknown option|--|unknown option '--"
)
for row in "${rows[@]}"; do
  IFS='|' read -r what option says <<<"$row"
  case_name="usage error on a terminal: $what holding controls"
  if [[ $option == -- ]]; then args=("--$title"); else args=("$option" "$title"); fi
  # script runs its command with sh, which has no $'...': bash reads the quoted words.
  printf '#!/bin/bash\nexec %s\n' "$(printf '%q ' "$verify" "${args[@]}" one two)" >on-terminal
  chmod +x on-terminal
  script -qec ./on-terminal /dev/null </dev/null >terminal.txt
  line=$(head -n 1 terminal.txt)
  [[ $line == "kelvara-verify: $says\\x1b]0;X\\x07'"* && $line != *[$'\e\a']* ]] ||
    fail "$case_name: not escaped: $(printf '%q' "$line")"
  run "${args[@]}" one two
  [[ $err == "kelvara-verify: $says$title'"* ]] ||
    fail "$case_name: not byte for byte elsewhere: $(printf '%q' "$err")"
done

for option in -h --help; do
  case_name="$option"
  run "$option"
  expect "exit status" 0 "$status"
  expect "stderr" "" "$err"
  expect "first line" "Usage: kelvara-verify [OPTIONS] PATH1 PATH2" "$(head -n 1 <<<"$out")"
done
help=$out

case_name="--help beside paths and other options"
run -d one --help two three
expect_run 0 "$help" ""

for option in -V --version; do
  case_name="$option"
  run "$option"
  expect_run 0 "kelvara-verify $version
" ""
done

# The help and the manual page tell the same story.
manual="$here/../../cli/kelvara-verify.1"
case_name="help and manual page"
if [[ ! -r $manual ]]; then
  fail "$case_name: no manual page at $manual"
else
  options_in() { grep -oE -- '--[a-z][a-z-]+' | sort -u; }
  statuses_in() { grep -oE '^ *(\.B )?[0-3]( |$)' | tr -dc '0-9\n' | grep . | sort -u; }
  man_text=$(sed 's/\\-/-/g' "$manual")
  # The manual page's other sections quote other tools' options too (gpg --verify).
  expect "long options" "$(options_in <<<"$help")" \
    "$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' <<<"$man_text" | options_in)"
  expect "exit statuses in the help" "$(printf '%s\n' 0 1 2 3)" \
    "$(sed -n '/^Exit status:/,/^$/p' <<<"$help" | statuses_in)"
  expect "exit statuses in the manual page" "$(printf '%s\n' 0 1 2 3)" \
    "$(sed -n '/^\.SH EXIT STATUS/,/^\.SH EXAMPLES/p' <<<"$man_text" | statuses_in)"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
    grep -q "^\.SH $section\$" "$manual" || fail "$case_name: manual page lacks $section"
  done
  for short in d f F y l x q h V; do
    grep -qE -- "^  -$short, --" <<<"$help" || fail "$case_name: help lacks -$short"
    grep -qE -- "^\.BR -$short \", \" --" <<<"$man_text" || fail "$case_name: manual lacks -$short"
  done
fi

finish
