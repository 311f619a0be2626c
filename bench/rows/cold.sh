#!/usr/bin/env bash
# The cold rows of folder trees, the page cache dropped before every run (root only): the
# copy of /usr/share, -F -d (PATH2 read from the drive, proven) against diff -rq; and the
# copy of /usr/share/doc and /usr/include, -F -d against diff -rq, rclone check --download,
# rclone check and rsync -rnc side by side.
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "$@"

if [[ $quick == 1 ]]; then system_tree=/usr/share/doc; else system_tree=/usr/share; fi
# Targets: never slower than diff -rq; the peers' copy at most this share of rclone check
# --download's time.
target_cold=1 target_download=0.4

need_tool rclone
heading "cold folder trees" "$(tree_peers)"
if ! can_drop_cache; then
  say ""
  say "No cold rows: this process may not drop the page cache (run as root to get them)."
  exit 0
fi
say ""
say "Making the data: copies of $system_tree and of the peers' folders, each with its copy (cp -a)..."
name=sys-$(basename -- "$system_tree")
system_copy "$name" "$system_tree"
peers_copy
rclone=(rclone --config /dev/null)

say "Checking that every command answers right on the data..."
for tree in "$name" "$peers_name"; do
  expect_status 0 "$verify" -q -F -d "$tree/A" "$tree/B"
  expect_found "$tree/B/$(some_file "$tree/B")" "$verify" -q -F -d "$tree/A" "$tree/B"
done
tree=$peers_name
victim=$(some_file "$tree/B")
expect_status 0 "${rclone[@]}" check --download "$tree/A" "$tree/B"
expect_found "$tree/B/$victim" "${rclone[@]}" check --download "$tree/A" "$tree/B"

# The default reads PATH2 from the drive whatever the cache holds: so does cold.
measure_cold "$(copy_shape "$name"), data, PATH2 from the drive, COLD: -F -d vs diff -rq" \
  "$target_cold" "$vq -q -F -d $name/A $name/B" "diff -rq" "diff -rq $name/A $name/B"
measure_cold_peers "$(copy_shape "$tree"), data, COLD: -F -d" "$vq -q -F -d $tree/A $tree/B" \
  "diff -rq" "$target_cold" "diff -rq $tree/A $tree/B" \
  "rclone check --download" "$target_download" "${rclone[*]} check -q --download $tree/A $tree/B" \
  "rclone check" - "${rclone[*]} check -q $tree/A $tree/B" \
  "rsync -rnc" - "rsync -rnc --itemize-changes $tree/A/ $tree/B/"
print_results
