#!/usr/bin/env bash
# A manifest checked where there is no Kelvara: the jq one-liner of the man page turns it
# into the list GNU sha256sum -c reads, names that need coreutils' escapes and all, and
# sha256sum passes the tree it was written from; names that are not UTF-8 are left out,
# and a file whose contents changed fails by its name alone.
source "$(dirname "$0")/lib.sh"

if ! command -v jq >/dev/null; then
  fail "jq is missing (scripts/install-deps installs it)"
  finish
fi

# The command as the man page shows it: the line in "Checking with sha256sum" that runs
# jq, with the page's roff escapes undone, so that the page and this test cannot drift.
page=$here/../../cli/kelvara-verify.1
section=$(sed -n '/^\.SS Checking with sha256sum/,/^\.S[HS] /p' "$page" |
  sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\f[BIPR]//g')
one_liner=$(grep '^jq ' <<<"$section")
program=
pattern="^jq -nr '(.+)' FILE >SUMS\$"
if [[ $one_liner =~ $pattern ]]; then
  program=${BASH_REMATCH[1]}
else
  fail "the man page has no line 'jq -nr '...' FILE >SUMS' in Checking with sha256sum: '$one_liner'"
fi
grep -qx 'cd PATH && sha256sum -c SUMS' <<<"$section" ||
  fail "the man page does not follow the jq line with 'cd PATH && sha256sum -c SUMS'"
# What a reader copies from the rendered page is that same command.
if command -v groff >/dev/null; then
  groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | sed 's/^ *//' | grep -xF -- "$one_liner" >/dev/null ||
    fail "the rendered man page does not show the jq line as it reads in the source"
fi
[[ -n $program ]] || finish

# Names that need escapes in sha256sum's list (a backslash, a line feed, a carriage return
# where this coreutils escapes it, all three), that look like options ("-" alone is
# standard input to sha256sum), a blank; an empty file, one of several MiB; and a file and
# a folder whose names are not UTF-8, the folder with a file of a plain name inside.
utf8_names=('a blank' $'line\nfeed' 'back\slash' $'all\\three\n\r' '-dash' '-' empty big.bin
  'sub/ünïcødé')
printf x >probe-$'\r'
if [[ $(sha256sum -- probe-$'\r') == \\* ]]; then
  utf8_names+=($'carriage\rreturn')
fi
mkdir -p T/sub T/$'odd\xfe'
for name in "${utf8_names[@]}"; do
  printf '%s\n' "$name" >"T/$name"
done
: >T/empty
head -c $((3 * 1024 * 1024 + 17)) /dev/urandom >T/big.bin
echo not UTF-8 >T/$'name\xff'
echo inside >T/$'odd\xfe'/inner

case_name="the manifest of awkward names"
run --write-manifest m T
expect_run 0 "" ""
expect "names kept as base64: a file's and a folder's" 2 \
  "$(jq -s 'map(select(.name_base64)) | length' m)"

case_name="the list the one-liner makes"
jq -nr "$program" m >sums
expect "jq's exit status" 0 $?
# The list sha256sum itself writes for the same files: byte for byte the same lines.
expected=$(
  cd T || exit 1
  for name in "${utf8_names[@]}"; do
    [[ $name == - ]] && name=./-
    sha256sum -- "$name"
  done | LC_ALL=C sort
)
expect "the list, sorted" "$expected" "$(LC_ALL=C sort sums)"

case_name="sha256sum -c on the tree"
(cd T && sha256sum -c ../sums) >check.txt 2>&1
expect "exit status" 0 $?
expect "files checked" "${#utf8_names[@]}" "$(grep -c ': OK$' check.txt)"

case_name="sha256sum -c after one file changed"
printf 'changed\n' >T/$'line\nfeed'
(cd T && sha256sum -c ../sums) >check.txt 2>/dev/null
expect "exit status" 1 $?
expect "the lines that are not OK" '\line\nfeed: FAILED' "$(grep -v ': OK$' check.txt)"

finish
