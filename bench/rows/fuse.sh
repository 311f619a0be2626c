#!/usr/bin/env bash
# The rows of a copy on another file system (root only): the copy of /usr/share/doc and
# /usr/include written to an image on a loop device, ext4 through the kernel, and NTFS
# (ntfs-3g), exFAT (exfat-fuse) and FAT (fusefat, which keeps no cache) through FUSE; the
# original on the bench's own file system holds what the copy could hold (no links, no
# names that differ in case alone). For each, -F -d --cached warm and -F -d cold (the copy
# proven read from its drive) against diff -rq, rclone check (--download too, cold) and
# rsync -rnc side by side.
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "$@"

# The goals of the copy through FUSE, cold: at most as long as the peer that people use on
# it (rclone check --download on NTFS, rclone check on exFAT, diff -rq on FAT).
declare -A label=([ext4]="ext4" [ntfs]="NTFS (ntfs-3g)" [exfat]="exFAT (exfat-fuse)" [fat]="FAT (fusefat)")
declare -A goal_peer=([ntfs]="rclone check --download" [exfat]="rclone check" [fat]="diff -rq")

need_tool rclone
# FUSE servers are slow: fewer runs than elsewhere (fusefat takes tens of seconds a run).
rounds=3 runs=1
((quick == 1)) && rounds=2
heading "copies on other file systems" "$(tree_peers), $(version_of ntfs-3g --version)"
if ! can_drop_cache; then
  say ""
  say "No rows: they mount images and drop the page cache (run as root to get them)."
  exit 0
fi
say ""
say "Making the data: a copy of the peers' folders..."
peers_copy
kib=$(du -skx "$peers_name/A" | awk '{ print $1 }')
image_mib=$((kib * 2 / 1024 + 128))
rclone=(rclone --config /dev/null)

for type in ext4 ntfs exfat fat; do
  say ""
  say "Writing the copy to a $image_mib MiB $type image..."
  if ! mount_image "$type" "$image_mib"; then
    say "  cannot make and mount $type here: its rows are left out"
    unmount_image
    continue
  fi
  mount_point=$mounted
  # Links and what the file system cannot name are left out of the copy, and the original
  # made anew from it, times and all.
  rsync -rt --no-links "$peers_name/A/" "$mount_point/B/" >/dev/null 2>&1 || true
  original=$work/on-$type
  rm -rf -- "$original"
  mkdir -p "$original"
  cp -r --preserve=timestamps "$mount_point/B" "$original/A"
  sync -f "$mount_point"
  a=$original/A b=$mount_point/B
  say "Checking that every command answers right on the data..."
  expect_status 0 "$verify" -q -F -d "$a" "$b"
  expect_status 0 "$verify" -q -F -d --cached "$a" "$b"
  expect_status 0 diff -rq "$a" "$b"
  expect_status 0 "${rclone[@]}" check --download "$a" "$b"
  victim=$(some_file "$b")
  expect_found "$b/$victim" "$verify" -q -F -d "$a" "$b"
  expect_found "$b/$victim" "${rclone[@]}" check --download "$a" "$b"

  shape="$(copy_shape "$peers_name") on ${label[$type]}"
  warm_up "$a" "$b"
  measure_peers "$shape, warm: -F -d --cached" "$runs" "$vq -q -F -d --cached $(q "$a") $(q "$b")" \
    "diff -rq" - "diff -rq $(q "$a") $(q "$b")" \
    "rclone check" - "${rclone[*]} check -q $(q "$a") $(q "$b")" \
    "rsync -rnc" - "rsync -rnc --itemize-changes $(q "$a/") $(q "$b/")"
  peers=("diff -rq" "diff -rq $(q "$a") $(q "$b")"
    "rclone check --download" "${rclone[*]} check -q --download $(q "$a") $(q "$b")"
    "rclone check" "${rclone[*]} check -q $(q "$a") $(q "$b")"
    "rsync -rnc" "rsync -rnc --itemize-changes $(q "$a/") $(q "$b/")")
  args=()
  for ((i = 0; i < ${#peers[@]}; i += 2)); do
    target=-
    [[ ${goal_peer[$type]:-} == "${peers[i]}" ]] && target=1
    args+=("${peers[i]}" "$target" "${peers[i + 1]}")
  done
  measure_cold_peers "$shape, COLD: -F -d" "$vq -q -F -d $(q "$a") $(q "$b")" "${args[@]}"
  unmount_image
done
print_results
