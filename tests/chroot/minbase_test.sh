#!/usr/bin/env bash
# The README's front door on the barest Debian 12 there is: a `debootstrap --variant=minbase`
# chroot (no make, no compiler, empty package lists, no sudo), a clean clone of this
# repository's HEAD inside, and the README's test command run there twice from scratch:
# once as root, once as a user with sudo. Not part of `make test`: it installs the whole
# tool chain twice and takes many minutes.
#
#   tests/chroot/minbase_test.sh [MIRROR]
#
# MIRROR defaults to this machine's Debian mirror from its apt sources. Needs root
# (debootstrap, chroot, mounts). Exit status 77 where debootstrap or the mirror is missing.
# Each run sits in a mount and PID namespace of its own: the chroot's /proc, /sys, /dev
# and /run, and whatever the tests mount or start inside, end with it, however it ends.
# The chroots go when the script ends; each run's output and CTest's log of every test
# (skipped ones with their reasons) stay in a folder it names.
set -uo pipefail

skip() {
  echo "SKIP: $*" >&2
  exit 77
}

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel) || exit 1
commit=$(git -C "$repo" rev-parse HEAD) || exit 1
[[ $(id -u) -eq 0 ]] || skip "needs root for debootstrap, chroot and mounts"

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null 2>&1 ||
    skip "debootstrap is not installed and apt-get cannot install it"
fi

# The first Debian mirror that serves bookworm, from deb822 or one-line sources.
mirror_from_sources() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        uri = ""; bookworm = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { split($i, w, " "); uri = w[2] }
          if ($i ~ /^Suites:/ && $i ~ /[ \t]bookworm([ \t]|$)/) bookworm = 1
        }
        if (uri != "" && bookworm) { print uri; exit }
      }' "$file"
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -E 's/\[[^]]*\]//' | awk '$1 == "deb" && $3 == "bookworm" { print $2 }'
}
mirror=${1:-$(mirror_from_sources | head -n 1)}
[[ -n $mirror ]] || skip "no Debian bookworm mirror in this machine's apt sources"
wget -q --spider "$mirror/dists/bookworm/Release" 2>/dev/null ||
  skip "the mirror $mirror cannot be reached"

work=$(mktemp -d -p "${TMPDIR:-/var/tmp}" kelvara-minbase.XXXXXX) || exit 1
logs=$(mktemp -d -p "${TMPDIR:-/var/tmp}" kelvara-minbase-logs.XXXXXX) || exit 1
# No mount is ever made in this namespace, so removing the folder cannot reach into
# /proc, /sys or /dev; --one-file-system keeps it so even if one were.
trap 'rm -rf --one-file-system "$work"' EXIT

echo "minbase: debootstrap bookworm from $mirror"
if ! debootstrap --variant=minbase bookworm "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 20 "$work/debootstrap.log" >&2
  echo "FAIL: debootstrap" >&2
  exit 1
fi
cp -a "$work/root" "$work/user"

# in_chroot DIR COMMAND...: COMMAND inside DIR with its own /proc, /sys, /dev and /run,
# in namespaces that end with it.
in_chroot() {
  unshare --mount --pid --fork --propagation private bash -c '
    set -e
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/run"
    exec chroot "$root" "$@"' in_chroot "$@"
}

# clone DIR FOLDER: a clean clone of this repository's HEAD at FOLDER inside DIR.
clone() {
  git clone -q --no-hardlinks "$repo" "$1$2" && git -C "$1$2" checkout -q --detach "$commit"
}

# The user's chroot: sudo, a user allowed it, and the package lists emptied again.
if ! in_chroot "$work/user" /bin/bash -c '
    set -e
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends sudo >/dev/null
    apt-get clean
    rm -rf /var/lib/apt/lists/*
    useradd -m -s /bin/bash builder
    echo "builder ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/builder
    chmod 0440 /etc/sudoers.d/builder' >"$work/user-setup.log" 2>&1; then
  cat "$work/user-setup.log" >&2
  echo "FAIL: sudo and a user in the chroot" >&2
  exit 1
fi

failures=0
# run_case NAME DIR HOME COMMAND...: the README's test command in a clean clone at HOME.
run_case() {
  local name=$1 dir=$2 home=$3
  shift 3
  local log=$logs/$name.log
  echo "minbase: $name: ./make test"
  in_chroot "$dir" "$@" /bin/bash -c "cd $home/kelvara && ./make test" >"$log" 2>&1
  local status=$?
  cp "$dir$home/kelvara/build/Testing/Temporary/LastTest.log" "$logs/$name-ctest.log" 2>/dev/null
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1)
  local skipped
  skipped=$(grep -c '(Skipped)$' "$log")
  echo "minbase: $name: exit $status: ${summary:-no CTest summary}, $skipped skipped"
  if [[ $status -ne 0 ]]; then
    failures=$((failures + 1))
    tail -n 60 "$log" | sed "s/^/    $name: /" >&2
  fi
}

clone "$work/root" /root/kelvara || exit 1
run_case root "$work/root" /root \
  /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root

clone "$work/user" /home/builder/kelvara || exit 1
in_chroot "$work/user" chown -R builder:builder /home/builder/kelvara || exit 1
run_case user "$work/user" /home/builder \
  /usr/sbin/runuser -u builder -- /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin \
  HOME=/home/builder USER=builder LOGNAME=builder

echo "minbase: logs in $logs"
[[ $failures -eq 0 ]] && echo "minbase: PASS" || echo "minbase: FAIL ($failures of 2 runs)"
[[ $failures -eq 0 ]]
