#!/usr/bin/env bash
# The warm rows of folder trees, every file in the page cache: the bench's own tree (100
# files in every folder) and copies of /usr/share and of /usr/lib (links to folders and
# all), -F against rsync -rn and -F -d --cached against diff -rq; names paired in Unicode form
# and case against the default run; and the copy of /usr/share/doc and /usr/include with
# -F -d --cached against diff -rq, rclone check and rsync -rnc side by side.
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "$@"

if [[ $quick == 1 ]]; then
  big=(2 50 100) # 10,000 files
  system_trees=(/usr/share/doc /usr/lib/apt)
else
  big=(10 100 100) # 100,000 files in 1,000 folders
  system_trees=(/usr/share /usr/lib)
fi
big_files=$((big[0] * big[1] * big[2]))
# Targets: ours / peer at most this (and the CPU ratio for the data rows). Names paired in
# Unicode form and case, and hour shifts forgiven: at most this share of the default run's
# time on a copy whose names all match (the work is for unmatched names only). The copy of
# the peers' rows: at most this share of diff -rq's time.
target_tree=0.5 target_data=0.7 target_data_cpu=1.2 target_names=1.1 target_peers=0.5

need_tool rclone
heading "warm folder trees" "$(tree_peers)"
say ""
say "Making the data: a tree of $big_files files in $((big[0] * big[1])) folders, copies of" \
  "${system_trees[*]} and of the peers' folders, each with its copy (cp -a)..."
own_tree big "${big[@]}" 1
system_names=()
for tree in "${system_trees[@]}"; do
  name=sys-$(basename -- "$tree")
  system_copy "$name" "$tree"
  system_names+=("$name")
done
peers_copy
rclone=(rclone --config /dev/null)
# What rsync -rnc finds changed in the copy NAME/B, without the links it passes over.
rsync_changes() {
  local out
  out=$(rsync -rnc --itemize-changes "$1/A/" "$1/B/") || return 1
  grep -v '^skipping non-regular file' <<<"$out" || true
}

say "Checking that every command answers right on the data..."
# The last file written, changed in its first byte with size and mtime kept (only the data
# check can see it), then changed in its mtime alone.
victim=$(last_file "${big[@]}")
expect_found "big/B/$victim" "$verify" -q -F -d big/A big/B
touch -m -d '2001-02-03 04:05:06' "big/B/$victim"
expect_status 1 "$verify" -q -F big/A big/B
touch -m -r "big/A/$victim" "big/B/$victim"
expect_status 0 "$verify" -q -F big/A big/B
expect_status 0 "$verify" -q -F -d big/A big/B
expect_status 0 diff -rq big/A big/B
rsync_out=$(rsync -rn --itemize-changes big/A/ big/B/) || die "rsync -n failed on the trees"
[[ -z $rsync_out ]] || die "rsync -n sees differences between the trees: ${rsync_out:0:200}"
for name in "${system_names[@]}" "$peers_name"; do
  expect_status 0 "$verify" -q -F "$name/A" "$name/B"
  expect_status 0 "$verify" -q -F -d "$name/A" "$name/B"
  expect_status 0 "$verify" -q -F --unicode-names --ignore-case --time-shift 1 "$name/A" "$name/B"
done
victim=$(some_file "$peers_name/B")
expect_status 0 "${rclone[@]}" check "$peers_name/A" "$peers_name/B"
expect_found "$peers_name/B/$victim" "${rclone[@]}" check "$peers_name/A" "$peers_name/B"
rsync_out=$(rsync_changes "$peers_name") || die "rsync -rnc failed"
[[ -z $rsync_out ]] || die "rsync -rnc sees differences in the copy: ${rsync_out:0:200}"
old=$(byte_at "$peers_name/B/$victim" 0)
set_byte "$peers_name/B/$victim" 0 $(((old + 1) % 256))
rsync_out=$(rsync_changes "$peers_name") || die "rsync -rnc failed"
set_byte "$peers_name/B/$victim" 0 "$old"
[[ -n $rsync_out ]] || die "rsync -rnc sees no difference in a changed copy"

tree_rows=(big "${system_names[@]}")
warm_up "${tree_rows[@]}" "$peers_name"
for tree in "${tree_rows[@]}"; do
  if [[ $tree == big ]]; then
    shape="own tree, $big_files files"
  else
    shape="$(copy_shape "$tree"), $(find "$tree/A" | wc -l) entries"
  fi
  measure "$shape, status: -F vs rsync -rn" "$target_tree" "$runs" \
    "$vq -q -F $tree/A $tree/B" "rsync -rn" "rsync -rn --itemize-changes $tree/A/ $tree/B/"
  measure "$shape, data: -F -d --cached vs diff -rq" "$target_data" "$runs" \
    "$vq -q -F -d --cached $tree/A $tree/B" "diff -rq" "diff -rq $tree/A $tree/B" "$target_data_cpu"
done
tree=${system_names[0]}
measure "$(copy_shape "$tree"), status: -F --unicode-names --ignore-case --time-shift 1 vs -F" \
  "$target_names" "$runs" \
  "$vq -q -F --unicode-names --ignore-case --time-shift 1 $tree/A $tree/B" "-F alone" \
  "$vq -q -F $tree/A $tree/B"
tree=$peers_name
measure_peers "$(copy_shape "$tree"), data, warm: -F -d --cached" "$runs" \
  "$vq -q -F -d --cached $tree/A $tree/B" \
  "diff -rq" "$target_peers" "diff -rq $tree/A $tree/B" \
  "rclone check" - "${rclone[*]} check -q $tree/A $tree/B" \
  "rsync -rnc" - "rsync -rnc --itemize-changes $tree/A/ $tree/B/"
cached=$(cached_percent "${tree_rows[@]}" "$peers_name")
print_results
say ""
say "In the page cache after their runs: the trees ${cached}% (under 100: part of the" \
  "timings measured the disk)"
