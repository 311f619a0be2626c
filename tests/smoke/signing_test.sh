#!/usr/bin/env bash
# The README's examples of a signed manifest, run as written (with this build's verifier,
# and a copy in the scratch folder for the USB drive): a manifest as written passes its
# signature and the check that follows; one edited on purpose, its last line made anew,
# which the verifier itself would take, fails its signature and is not checked.
source "$(dirname "$0")/lib.sh"

readme="$here/../../README.md"

# example TOOL: the commands of the README's example for TOOL (ssh, gpg), as this test
# runs them.
example() {
  awk -v marker="<!-- run as written by tests/smoke/signing_test.sh: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$readme" |
    sed -e "s|kelvara-verify |$(printf '%q' "$verify") |" -e "s|/media/usb/Pictures|$scratch/copy|"
}

export HOME=$scratch/home
mkdir -p "$HOME/.ssh" "$HOME/Pictures/2024"
echo beach >"$HOME/Pictures/2024/beach.jpg"
echo snow >"$HOME/Pictures/snow.jpg"
cp -a "$HOME/Pictures" copy
trap 'command -v gpgconf >/dev/null && gpgconf --kill all; rm -rf "$scratch"' EXIT

# reseal FILE: the last line made anew for the lines before it, as an edit on purpose would.
reseal() {
  local sum
  sum=$(head -n -1 "$1" | sha256sum | cut -d' ' -f1)
  { head -n -1 "$1"; tail -n 1 "$1" | sed -E "s/(\"sha256\":\")[0-9a-f]{64}/\1$sum/"; } >"$1.new"
  mv "$1.new" "$1"
}

ran=0
for tool in ssh gpg; do
  case_name="the README's example with $tool"
  commands=$(example "$tool")
  if [[ -z $commands ]]; then
    fail "$case_name: no example in the README"
    continue
  fi
  case $tool in
    ssh)
      command -v ssh-keygen >/dev/null || continue
      rm -f "$HOME"/.ssh/id_ed25519*
      ssh-keygen -q -t ed25519 -N '' -C me@example.org -f "$HOME/.ssh/id_ed25519" || fail "no key"
      echo "me@example.org $(cut -d' ' -f1,2 "$HOME/.ssh/id_ed25519.pub")" \
        >"$HOME/.ssh/allowed_signers"
      ;;
    gpg)
      command -v gpg >/dev/null || continue
      gpg --batch --quiet --passphrase '' --quick-gen-key me@example.org default default never \
        2>/dev/null || fail "no key"
      ;;
  esac
  ran=$((ran + 1))
  rm -f "$HOME"/pictures.manifest*
  "$verify" --write-manifest "$HOME/pictures.manifest" "$HOME/Pictures" || fail "no manifest"

  bash -e -c "$commands" </dev/null >.stdout 2>.stderr
  collect $?
  expect "exit status, as written" 0 "$status"
  grep -q "same SIZE and DATA" <<<"$out" || fail "$case_name: the check did not run: $out $err"

  # An edit that the last line no longer catches: snow.jpg's checksum is the one of a
  # changed copy, so that the check would pass a copy that is not the original.
  echo rain >copy/snow.jpg
  sum=$(sha256sum <copy/snow.jpg | cut -d' ' -f1)
  sed -i -E "/\"name\":\"snow.jpg\"/s/\"sha256\":\"[0-9a-f]{64}\"/\"sha256\":\"$sum\"/" \
    "$HOME/pictures.manifest"
  reseal "$HOME/pictures.manifest"
  run --manifest "$HOME/pictures.manifest" -d copy
  expect "the edited manifest, believed by the verifier alone" 0 "$status"
  # Only the verifying line and the check: the edit came after the signature.
  bash -e -c "$(sed 1d <<<"$commands")" </dev/null >.stdout 2>.stderr
  collect $?
  [[ $status != 0 ]] || fail "$case_name: an edited manifest passed its signature"
  [[ $out != *"Verify started"* ]] || fail "$case_name: the edited manifest was checked: $out"
  echo snow >copy/snow.jpg
  touch -r "$HOME/Pictures/snow.jpg" copy/snow.jpg
done
((ran > 0)) || skip "neither ssh-keygen nor gpg is installed"

finish
