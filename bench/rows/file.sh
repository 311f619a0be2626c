#!/usr/bin/env bash
# The file pair's rows: a large pair (1 GiB) against cmp, through the cache and with PATH2
# read from the drive (against dd iflag=direct, what reading PATH2 alone costs) and cold;
# reading both through once for scale; a 100 KiB pair, where start-up and shut-down are all
# there is.
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "$@"

if [[ $quick == 1 ]]; then file_mib=64; else file_mib=1024; fi
# Targets: ours / peer at most this. Cold, never slower than the peer; from the drive, at most
# this share above dd's own read.
target_file=0.5 target_device=1.15 target_cold=1

heading "the file pair" "$(version_of cmp --version), $(version_of dd --version)"
say ""
say "Making the data: a pair of identical $file_mib MiB files and a 100 KiB pair..."
file_pair "$file_mib"
cd "$work/file-$file_mib"

say "Checking that every command answers right on the data..."
expect_status 0 "$verify" -q -f -d a.bin b.bin
expect_status 0 cmp a.bin b.bin
expect_status 0 "$verify" -q -f -d a.small b.small
expect_status 0 cmp a.small b.small
# A difference in the very last byte of the big pair.
offset=$((file_mib * 1024 * 1024 - 1))
old=$(byte_at b.bin "$offset")
set_byte b.bin "$offset" $(((old + 1) % 256))
expect_status 1 "$verify" -q -f -d a.bin b.bin
expect_status 1 cmp a.bin b.bin
set_byte b.bin "$offset" "$old"
expect_status 0 "$verify" -q -f -d a.bin b.bin
expect_status 0 "$verify" -q -f -d --cached a.bin b.bin
expect_status 0 dd if=b.bin of=/dev/null bs=4M iflag=direct

measure "$file_mib MiB pair, data: -f -d --cached vs cmp" "$target_file" "$runs" \
  "$vq -q -f -d --cached a.bin b.bin" "cmp" "cmp a.bin b.bin"
# For scale: reading both files through once, which no comparison by read() can beat. A
# peer whose own reading is slow on a machine shows here.
measure "$file_mib MiB pair, data: -f -d --cached vs cat a b (reading)" - "$runs" \
  "$vq -q -f -d --cached a.bin b.bin" "cat" "cat a.bin b.bin"
cached=$(cached_percent a.bin b.bin)
# Proof costs the reading of PATH2 from the drive, and nothing more: PATH1 in the cache,
# PATH2 written and synced (direct reads never bring it into the cache).
measure "$file_mib MiB pair, data, PATH2 from the drive: -f -d vs dd iflag=direct" \
  "$target_device" "$runs" "$vq -q -f -d a.bin b.bin" "dd direct" \
  "dd if=b.bin of=/dev/null bs=4M iflag=direct status=none"
measure "100 KiB pair, data: -f -d --cached vs cmp (start-up)" - "$small_runs" \
  "$vq -q -f -d --cached a.small b.small" "cmp" "cmp a.small b.small"
note="no cold rows: this process may not drop the page cache (run as root to get them)"
if can_drop_cache; then
  # The default reads PATH2 from the drive whatever the cache holds: so does cold.
  measure_cold "$file_mib MiB pair, data, COLD: -f -d vs cmp" "$target_cold" \
    "$vq -q -f -d a.bin b.bin" "cmp" "cmp a.bin b.bin"
  note=""
  cat a.bin b.bin >/dev/null
fi
print_results "$note"
say ""
say "In the page cache after the warm runs: the file pair ${cached}% (under 100: part of the" \
  "timings measured the disk)"
