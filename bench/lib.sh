# The helpers of the bench's row scripts (bench/rows/*.sh), sourced by each: the data they
# share (made once in the bench's folder, whichever group asks first), the commands' answers
# checked, and the side-by-side timings and their table.
#
# A row script runs alone (bench/rows/warm.sh [BUILD_DIR]) or from bench/run, which hands
# it its folder and binary in BENCH_WORK and BENCH_VERIFY.

say() { printf '%s\n' "$*"; }
die() {
  printf 'bench: %s\n' "$*" >&2
  exit 1
}

# Quotes one word for hyperfine's own command splitting (-N runs no shell).
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# ---------------------------------------------------------------------------------------
# Start-up: the binary, the tools, the scale and the folder. Call bench_init "$@" first.

# The scale: each measurement runs `rounds` hyperfine runs of `runs` runs per command; a
# cold row takes the best of cold_runs. BENCH_QUICK=1: small data and few rounds, to try the
# scripts themselves; its figures are not the targets' figures.
bench_init() {
  local build_dir=${1:-build}
  verify=${BENCH_VERIFY:-$(realpath -m -- "$build_dir/cli/kelvara-verify")}
  [[ -x $verify ]] || die "$verify is missing: build it first (./make build)"
  vq=$(q "$verify")
  bench_dir=$(dirname -- "$(realpath -- "${BASH_SOURCE[0]}")")
  for tool in hyperfine cmp diff rsync /usr/bin/time awk base64 xargs sha256sum jq; do
    command -v "$tool" >/dev/null || die "$tool is missing: run scripts/install-deps bench"
  done
  quick=${BENCH_QUICK:-0}
  if [[ $quick == 1 ]]; then
    rounds=2 runs=1 small_runs=3 cold_runs=1
  else
    rounds=5 runs=3 small_runs=20 cold_runs=3
  fi
  results=() # "label|median ratio|lowest|highest|cpu ratio|target|ours s|peer s|cpu target"
  cleanups=()
  trap run_cleanups EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [[ -n ${BENCH_WORK:-} ]]; then
    work=$BENCH_WORK
  else
    local base=${TMPDIR:-/var/tmp}
    [[ -d $base && -w $base ]] || die "$base is not a writable folder (set TMPDIR)"
    work=$(mktemp -d "$base/kelvara-bench.XXXXXX")
    on_exit rm -rf -- "$work"
  fi
  cd "$work"
}

# Runs a command when the script ends, however it ends; the last registered runs first.
on_exit() { cleanups+=("$(printf '%q ' "$@")"); }
run_cleanups() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
}

# Dies unless the bench's folder has `kib` KiB and `inodes` inodes free for what comes.
need_room() {
  local kib=$1 inodes=${2:-0} avail
  avail=$(df -Pk -- "$work" | awk 'NR == 2 { print $4 }')
  ((avail >= kib + 65536)) || die "not enough free space in $work: $(((kib + 65536) / 1024)) MiB" \
    "needed, $((avail / 1024)) MiB free (set TMPDIR to a roomier place)"
  avail=$(df -Pi -- "$work" | awk 'NR == 2 { print $4 }')
  if [[ $avail =~ ^[0-9]+$ ]] && ((avail > 0 && avail < inodes + 10000)); then
    die "not enough free inodes in $work: $inodes needed, $avail free"
  fi
  # The timings are of data in the page cache; with too little memory they measure the disk.
  avail=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  if [[ -n $avail ]] && ((avail < kib + 262144)); then
    say "bench: warning: $((avail / 1024)) MiB of memory available for $((kib / 1024)) MiB" \
      "of data: the data may not stay in the page cache and the timings may measure the disk"
  fi
}

# The heading of a group's rows: what they are, the binary, the peers, the machine.
heading() {
  local version
  say "kelvara-verify benchmarks, $1"
  version=$("$verify" --version 2>/dev/null | head -n 1 || true)
  say "  binary:   $verify${version:+ ($version)}"
  [[ -z ${2:-} ]] || say "  peers:    $2"
  say "  machine:  $(uname -srm), $(nproc) cores, $(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) / 1024)) MiB available, load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
  say "  data:     $work ($(df -PT -- "$work" | awk 'NR == 2 { print $2 }'))"
  [[ $quick != 1 ]] || say "  BENCH_QUICK=1: small data, few runs; these figures are not the targets' figures"
}

# The first line of a tool's --version, or its name alone.
version_of() { "$@" 2>&1 | head -n 1 || echo "$1"; }

# Dies unless the tool is installed.
need_tool() { command -v "$1" >/dev/null || die "$1 is missing: run scripts/install-deps bench"; }

# The versions of the peers of folder trees (diff, rsync, rclone), for the heading.
tree_peers() {
  printf '%s, %s, %s' "$(version_of diff --version)" \
    "$(rsync --version | head -n 1 | awk '{ print $1, $2, $3 }')" "$(version_of rclone --version)"
}

# ---------------------------------------------------------------------------------------
# Checks of the answers: every command must give the right answer on the data, so that a
# broken run cannot pass for a fast one.

# Runs a command with its output discarded and dies unless it exits with `want`.
expect_status() {
  local want=$1 rc=0
  shift
  "$@" >/dev/null 2>&1 || rc=$?
  ((rc == want)) || die "expected exit status $want, got $rc from: $*"
}

# The byte at `offset` of `file`, as a number.
byte_at() { od -An -tu1 -j "$2" -N1 -- "$1" | tr -d ' '; }

# Writes the byte `value` at `offset` of `file`, in place, keeping its size and mtime.
set_byte() {
  local file=$1 offset=$2 value=$3 stamp
  stamp=$(stat -c %Y -- "$file")
  # shellcheck disable=SC2059 # the format is the octal escape of the byte
  printf "\\$(printf '%03o' "$value")" |
    dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
  touch -m -d "@$stamp" -- "$file"
}

# Changes the first byte of `file` under the same size and time, runs the command that
# follows, which must fail with 1, and puts the byte back.
expect_found() {
  local file=$1 old rc=0
  shift
  old=$(byte_at "$file" 0)
  set_byte "$file" 0 $(((old + 1) % 256))
  "$@" >/dev/null 2>&1 || rc=$?
  set_byte "$file" 0 "$old"
  ((rc == 1)) || die "expected exit status 1 with a byte of $file changed, got $rc from: $*"
}

# A file of at least one byte in the tree `root` (found by find, so not behind a link),
# relative to it.
some_file() {
  local found
  found=$(cd "$1" && find . -type f -size +0 -print -quit)
  [[ -n $found ]] || die "no file of a byte or more in $1"
  printf '%s' "${found#./}"
}

# ---------------------------------------------------------------------------------------
# The data, made once in the bench's folder for every group that asks.

# A pair of identical files of `mib` MiB, file-MIB/a.bin and b.bin, and a 100 KiB pair cut
# from them, a.small and b.small; PATH2 written and synced.
file_pair() {
  local mib=$1 dir=$work/file-$1
  [[ -d $dir ]] && return
  need_room $((2 * mib * 1024))
  mkdir "$dir.new"
  head -c "$((mib * 1024 * 1024))" /dev/urandom | tee "$dir.new/a.bin" >"$dir.new/b.bin"
  head -c 102400 "$dir.new/a.bin" | tee "$dir.new/a.small" >"$dir.new/b.small"
  mv "$dir.new" "$dir"
  sync -f "$work"
}

# Writes a tree: ROOT/dTT/sSSS/fN.dat, tops x subs folders of per files each, sized a few
# hundred bytes to about 8 KiB (mostly small), cut from a pool of random text. One mkdir
# and one awk for the lot: a process per file would take minutes.
make_tree() {
  local root=$1 tops=$2 subs=$3 per=$4 seed=$5
  local t s
  for ((t = 0; t < tops; t++)); do
    for ((s = 0; s < subs; s++)); do printf '%s/d%02d/s%03d\0' "$root" "$t" "$s"; done
  done | xargs -0 mkdir -p --
  head -c 196608 /dev/urandom | base64 -w0 |
    awk -v root="$root" -v tops="$tops" -v subs="$subs" -v per="$per" -v seed="$seed" '
      { pool = pool $0 }
      END {
        srand(seed)
        n = length(pool)
        for (t = 0; t < tops; t++)
          for (s = 0; s < subs; s++) {
            folder = sprintf("%s/d%02d/s%03d", root, t, s)
            for (f = 0; f < per; f++) {
              size = 256 + int(rand() * rand() * 8192)
              path = folder "/f" f ".dat"
              printf "%s", substr(pool, 1 + int(rand() * (n - size)), size) > path
              close(path)
            }
          }
      }'
}

# The last file make_tree writes, relative to the root.
last_file() { printf 'd%02d/s%03d/f%d.dat' $(($1 - 1)) $(($2 - 1)) $(($3 - 1)); }

# A tree of the bench's own shape, NAME/A, and with `copy` 1 its copy NAME/B (cp -a): tops x
# subs x per files, written and synced.
own_tree() {
  local name=$1 tops=$2 subs=$3 per=$4 seed=$5 copy=${6:-1} files
  files=$((tops * subs * per))
  if [[ ! -d $work/$name/A ]]; then
    need_room $((files * 6 * (1 + copy))) $((files * (1 + copy)))
    make_tree "$work/$name/A.new" "$tops" "$subs" "$per" "$seed"
    mv "$work/$name/A.new" "$work/$name/A"
  fi
  if [[ $copy == 1 && ! -d $work/$name/B ]]; then
    cp -a "$work/$name/A" "$work/$name/B.new"
    mv "$work/$name/B.new" "$work/$name/B"
  fi
  sync -f "$work" # no writeback of the new data during the timings
}

# A copy of folders every Debian machine has, as they are, links, odd names and all, in
# NAME/A (the folder itself for one, one folder each for more), and its copy NAME/B; what
# cannot be read is left out (cp says so on its standard error, which is dropped).
system_copy() {
  local name=$1 kib=0 tree
  shift
  [[ -d $work/$name/B ]] && return
  for tree in "$@"; do
    [[ -d $tree ]] || die "$tree is missing: the bench copies it as a tree of a real shape"
    kib=$((kib + $(du -skx -- "$tree" 2>/dev/null | awk '{ print $1 }')))
  done
  need_room $((2 * kib))
  rm -rf -- "${work:?}/$name"
  mkdir "$work/$name"
  if (($# == 1)); then
    cp -a -- "$1" "$work/$name/A" 2>/dev/null || true
  else
    mkdir "$work/$name/A"
    for tree in "$@"; do cp -a -- "$tree" "$work/$name/A/" 2>/dev/null || true; done
  fi
  cp -a "$work/$name/A" "$work/$name/B.new"
  mv "$work/$name/B.new" "$work/$name/B"
  sync -f "$work"
}

# The row name of a system copy: sys-share -> "share copy".
copy_shape() { printf '%s copy' "${1#sys-}"; }

# The copy of /usr/share/doc and /usr/include that the peers' rows share (a small part of it
# with BENCH_QUICK=1): its name, made when missing.
peers_copy() {
  if [[ $quick == 1 ]]; then
    system_copy sys-doc+apt /usr/share/doc /usr/lib/apt
    peers_name=sys-doc+apt
  else
    system_copy sys-doc+include /usr/share/doc /usr/include
    peers_name=sys-doc+include
  fi
}

# The share of the pages of the files under the given paths that sit in the page cache,
# in percent, or "?" without fincore: the timings are meant for cached data, and a share
# well under 100 means part of them measured the disk.
cached_percent() {
  command -v fincore >/dev/null || {
    echo "?"
    return
  }
  find "$@" -type f -print0 | xargs -0 fincore -b -n -r -o PAGES,SIZE |
    awk -v page="$(getconf PAGESIZE)" '
      { held += $1; need += int(($2 + page - 1) / page) }
      END { printf "%.0f", need ? 100 * held / need : 100 }'
}

# Reads every file under the given paths through the page cache.
warm_up() { find "$@" -type f -print0 2>/dev/null | xargs -0 cat >/dev/null 2>&1 || true; }

# A manifest of the folder `tree` written by kelvara-verify into FILE, and its list for
# sha256sum -c made by the jq line of the man page, as a machine without Kelvara would make
# it, into FILE.sums.
manifest_of() {
  local tree=$1 manifest=$2 program man_page=$bench_dir/../cli/kelvara-verify.1
  [[ -s $manifest && -s $manifest.sums ]] && return
  # The jq program of the man page's "Checking with sha256sum", its roff escapes undone.
  program=$(sed -n '/^\.SS Checking with sha256sum/,/^\.S[HS] /{s/\\-/-/g;s/\\e/\\/g;s/\\f[BIPR]//g;p}' "$man_page" |
    sed -n "s/^jq -nr '\(.*\)' FILE >SUMS\$/\1/p")
  [[ -n $program ]] || die "no jq line in the man page's Checking with sha256sum: $man_page"
  expect_status 0 "$verify" -q --write-manifest "$manifest" "$tree"
  jq -nr "$program" "$manifest" >"$manifest.sums" || die "jq could not turn the manifest into a list"
}

# hashdeep's list of SHA-256 sums of the folder `tree`, its paths relative to it, into FILE.
hashdeep_known() {
  [[ -s $2 ]] && return
  (cd "$1" && hashdeep -c sha256 -r -l . >"$2" 2>/dev/null) || die "hashdeep could not hash $1"
}

# ---------------------------------------------------------------------------------------
# Images of other file systems, mounted for the length of the script (root only).

# mount_image TYPE MIB: an image of MIB MiB with the file system TYPE (ext4 on a loop
# device; ntfs through ntfs-3g on a loop device; exfat through exfat-fuse on a loop device;
# fat through fusefat on the image file), mounted on $work/mnt-TYPE, in `mounted` until
# unmount_image; false when this machine cannot. Whatever is left is undone when the script
# ends.
mount_image() {
  local type=$1 mib=$2 image=$work/$1.img dir=$work/mnt-$1
  mounted="" image_loop=""
  [[ $(id -u) -eq 0 ]] || return 1
  need_room $((mib * 1024))
  rm -f -- "$image"
  truncate -s "${mib}M" "$image" || return 1
  case $type in
    ext4) mkfs.ext4 -q -F "$image" ;;
    ntfs) command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null &&
      mkntfs -q -F -Q "$image" >/dev/null 2>&1 ;;
    exfat) command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null &&
      mkfs.exfat "$image" >/dev/null 2>&1 ;;
    fat) command -v mkfs.fat >/dev/null && command -v fusefat >/dev/null &&
      mkfs.fat -F 32 "$image" >/dev/null 2>&1 ;;
    *) return 1 ;;
  esac || return 1
  mkdir -p "$dir"
  if [[ $type != fat ]]; then
    image_loop=$(losetup -f --show "$image" 2>/dev/null) || return 1
    on_exit losetup -d "$image_loop"
  fi
  on_exit unmount "$dir"
  case $type in
    ext4) mount -t ext4 "$image_loop" "$dir" ;;
    ntfs) ntfs-3g "$image_loop" "$dir" ;;
    exfat) mount.exfat-fuse "$image_loop" "$dir" ;;
    fat) fusefat -o rw+ "$image" "$dir" ;;
  esac >/dev/null 2>&1 || return 1
  mounted=$dir
  # Detached while in use, the loop device goes when its file system does, however late.
  [[ -z $image_loop ]] || losetup -d "$image_loop"
}

# Unmounts what mount_image mounted last.
unmount_image() {
  [[ -z $mounted ]] || unmount "$mounted"
  mounted="" image_loop=""
}

# Unmounts the file system on `dir`, if any, its data written first.
unmount() {
  mountpoint -q "$1" 2>/dev/null || return 0
  sync -f "$1" 2>/dev/null
  umount "$1" 2>/dev/null || fusermount -u "$1" 2>/dev/null || umount -l "$1"
}

# ---------------------------------------------------------------------------------------
# Timings side by side.

# The median of numbers given one per argument.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# From hyperfine's JSON, for the command named `name`: "time cpu" with its `stat` time
# ("mean" or "min") and its CPU time (user + system, children included).
figures_of() {
  jq -er --arg name "$2" --arg stat "$3" \
    '.results[] | select(.command == $name) | "\(.[$stat]) \(.user + .system)"' "$1"
}

# Times ours against peers, all side by side in one hyperfine run per round: label, runs
# per command and round, ours, then for each peer its name, its target ("-" for none, or
# "RATIO" or "RATIO:CPU" with a target for the CPU ratio too) and its command. Commands are
# hyperfine -N strings (quote with q). Runs `rounds` rounds, the order of the commands turned
# by one every round, so that none always runs on the heels of another; each round gives a
# ratio of the mean wall times and one of the CPU times per peer. One result row per peer,
# labelled "LABEL vs NAME" where there is more than one.
measure_peers() {
  local label=$1 n=$2 ours=$3
  shift 3
  local names=() targets=() commands=() json=$work/hyperfine.json
  while (($# >= 3)); do
    names+=("$1") targets+=("$2") commands+=("$3")
    shift 3
  done
  local count=$((${#names[@]} + 1)) round i k o oc p pc fig
  local all_names=(kelvara-verify "${names[@]}") all_commands=("$ours" "${commands[@]}")
  local -a args ratios cpus ours_times peer_times
  say ""
  say "== $label"
  for ((round = 1; round <= rounds; round++)); do
    args=()
    for ((i = 0; i < count; i++)); do
      k=$(((i + round - 1) % count))
      args+=("--command-name=${all_names[k]}" "${all_commands[k]}")
    done
    # Answers were checked before; a peer that complains (diff on a dangling link) still ran.
    hyperfine -N -i --warmup 1 --runs "$n" --output=null --export-json "$json" --style none \
      "${args[@]}" >/dev/null 2>&1 || die "hyperfine failed on: $label"
    fig=$(figures_of "$json" kelvara-verify mean) || die "unexpected hyperfine results for: $label"
    read -r o oc <<<"$fig"
    printf '  round %d: ours %.3f s' "$round" "$o"
    for ((i = 0; i < count - 1; i++)); do
      fig=$(figures_of "$json" "${names[i]}" mean) || die "unexpected hyperfine results for: $label"
      read -r p pc <<<"$fig"
      ratios[i]+=" $(awk -v o="$o" -v p="$p" 'BEGIN { printf "%.4f", o / p }')"
      cpus[i]+=" $(awk -v o="$oc" -v p="$pc" 'BEGIN { printf "%.4f", (p > 0 ? o / p : 0) }')"
      peer_times[i]+=" $p"
      printf ', %s %.3f s, ratio %.2f, cpu ratio %.2f' "${names[i]}" "$p" "${ratios[i]##* }" \
        "${cpus[i]##* }"
    done
    printf '\n'
    ours_times+=("$o")
  done
  for ((i = 0; i < count - 1; i++)); do
    # shellcheck disable=SC2086 # the lists are words
    add_result "$label" "${names[i]}" "$count" "${targets[i]}" "$(median ${ratios[i]})" \
      "$(printf '%s\n' ${ratios[i]} | sort -g | head -n 1)" \
      "$(printf '%s\n' ${ratios[i]} | sort -g | tail -n 1)" "$(median ${cpus[i]})" \
      "$(median "${ours_times[@]}")" "$(median ${peer_times[i]})"
  done
}

# One row of the table: label, peer name, commands in the run, target, ratio, lowest,
# highest, cpu ratio, ours s, peer s.
add_result() {
  local label=$1 target=${4%%:*} cpu_target=-
  [[ $4 == *:* ]] && cpu_target=${4#*:}
  (($3 > 2)) && label="$label vs $2"
  results+=("$label|$5|$6|$7|$8|$target|$9|${10}|$cpu_target")
}

# Times ours against one peer side by side: label, target (or "-" for none), runs per
# command and round, ours, peer name, peer command, CPU target (optional).
measure() {
  local target=$2
  [[ -n ${7:-} ]] && target="$2:$7"
  measure_peers "$1" "$3" "$4" "$5" "$target" "$6"
}

# Whether this process may drop the page cache (it does so to find out).
can_drop_cache() {
  [[ $(id -u) -eq 0 ]] || return 1
  sync
  { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null
}

# Times ours against peers from a cold page cache, dropped before every run, all in one
# hyperfine run: label, ours, then for each peer its name, its target and its command. The
# best of cold_runs runs of each: the disks of virtual machines are noisy, and the best run
# is the one least disturbed.
measure_cold_peers() {
  local label=$1 ours=$2
  shift 2
  local names=() targets=() args=(--command-name=kelvara-verify "$ours") json=$work/hyperfine.json
  while (($# >= 3)); do
    names+=("$1") targets+=("$2")
    args+=("--command-name=$1" "$3")
    shift 3
  done
  local i o oc p pc fig ratio line
  say ""
  say "== $label"
  hyperfine -N -i --runs "$cold_runs" --prepare "sh -c 'sync; echo 3 >/proc/sys/vm/drop_caches'" \
    --output=null --export-json "$json" --style none "${args[@]}" >/dev/null 2>&1 ||
    die "hyperfine failed on: $label"
  fig=$(figures_of "$json" kelvara-verify min) || die "unexpected hyperfine results for: $label"
  read -r o oc <<<"$fig"
  line=$(printf '  best of %d: ours %.3f s' "$cold_runs" "$o")
  for ((i = 0; i < ${#names[@]}; i++)); do
    fig=$(figures_of "$json" "${names[i]}" min) || die "unexpected hyperfine results for: $label"
    read -r p pc <<<"$fig"
    ratio=$(awk -v o="$o" -v p="$p" 'BEGIN { printf "%.4f", o / p }')
    line+=$(printf ', %s %.3f s, ratio %.2f' "${names[i]}" "$p" "$ratio")
    add_result "$label" "${names[i]}" $((${#names[@]} + 1)) "${targets[i]}" "$ratio" "$ratio" \
      "$ratio" - "$o" "$p"
  done
  say "$line"
}

# Times ours against one peer from a cold page cache: label, target, ours, peer name, peer
# command.
measure_cold() { measure_cold_peers "$1" "$3" "$4" "$2" "$5"; }

# The peak memory (KiB) and wall time (seconds) of a command that must exit with `want`.
run_figures() {
  local want=$1 rc=0
  shift
  /usr/bin/time -f '%M %e' -o "$work/rss" "$@" >/dev/null 2>&1 || rc=$?
  ((rc == want)) || die "expected exit status $want, got $rc from: $*"
  tail -n 1 "$work/rss"
}

# Peak resident memory of a command in KiB; dies unless it exits with 0.
peak_kib() {
  local rc=0
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 || rc=$?
  ((rc == 0)) || die "expected exit status 0, got $rc from: $*"
  tail -n 1 "$work/rss"
}

# Prints the timed rows' table, with a note of what the figures are; `note` is a line of
# the group's own (cold rows, the cache) or empty.
print_results() {
  local note=${1:-}
  ((${#results[@]} > 0)) || return 0
  say ""
  say "Results: ratio = ours / peer, lower is better: the median of $rounds rounds (each a"
  say "hyperfine run of the commands side by side, $runs runs each), with the lowest and highest"
  say "round; the CPU ratio (user + system, median of the rounds) drifts less than the wall time"
  say "on a busy machine. Times are the medians of the rounds' means; cold rows, the page cache"
  say "dropped before every run, give the best of $cold_runs. Load average now $(cut -d ' ' -f 1-3 /proc/loadavg)."
  [[ -z $note ]] || say "$note"
  printf '%s\n' "${results[@]}" | awk -F'|' '
    function verdict(ok) { return ok ? "met" : "NOT MET" }
    BEGIN {
      printf "  %-50s %8s %8s %6s %11s %5s %14s  %s\n", "benchmark", "ours (s)", "peer (s)", "ratio", "spread", "cpu", "target", "result"
    }
    {
      cpu = $5 == "-" ? "-" : sprintf("%.2f", $5)
      target = $6 == "-" ? "none" : "<= " $6
      ok = $6 == "-" || $2 <= $6 + 0
      if ($9 != "-") { target = target ", cpu <= " $9; ok = ok && $5 <= $9 + 0 }
      spread = sprintf("%.2f-%.2f", $3, $4)
      printf "  %-50s %8.3f %8.3f %6.2f %11s %5s %14s  %s\n", $1, $7, $8, $2, spread, cpu, target, $6 == "-" ? "" : verdict(ok)
    }'
}
