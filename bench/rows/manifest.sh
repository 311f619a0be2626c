#!/usr/bin/env bash
# The manifest rows: a manifest of the /usr/share copy written, against sha256sum hashing
# every file of the original; the copy checked against it through the cache and from the
# drive (cold), against sha256sum -c of the list the man page's jq line makes of it; the copy
# of /usr/share/doc and /usr/include checked against hashdeep's audit (-a -k), warm and
# cold; and the peak memory of writing and checking the manifests of the bench's own trees.
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "$@"

if [[ $quick == 1 ]]; then
  big=(2 50 100) small=(1 10 100) system_tree=/usr/share/doc
else
  big=(10 100 100) small=(1 100 100) system_tree=/usr/share
fi
big_files=$((big[0] * big[1] * big[2])) small_files=$((small[0] * small[1] * small[2]))
# Targets: at most this share of sha256sum's time; cold, never slower; against hashdeep,
# warm and cold; peak memory at most mem_cap_mib, and the big tree at most mem_growth_mib
# above the small one.
target_manifest=0.35 target_cold=1 target_hashdeep=0.3 target_hashdeep_cold=0.5
mem_cap_mib=16 mem_growth_mib=1

heading "manifests" "$(version_of sha256sum --version), $(jq --version), $(version_of hashdeep -V)"
need_tool hashdeep
say ""
say "Making the data: copies of $system_tree and of the peers' folders (cp -a), trees of" \
  "$big_files and $small_files files..."
name=sys-$(basename -- "$system_tree")
system_copy "$name" "$system_tree"
peers_copy
own_tree big "${big[@]}" 1 0
own_tree small "${small[@]}" 2 0

say "Checking that every command answers right on the data..."
# Written of the original, checked on its copy by kelvara-verify and by sha256sum -c from the
# jq line's list; then a byte changed in a file of the copy under the same size and time must
# fail both.
manifest=$work/$name.manifest
sums=$manifest.sums
manifest_of "$name/A" "$manifest"
expect_status 0 "$verify" -q --manifest "$manifest" -d "$name/B"
expect_status 0 "$verify" -q --manifest "$manifest" -d --cached "$name/B"
(cd "$name/B" && expect_status 0 sha256sum --quiet -c "$sums")
victim=$(some_file "$name/B")
awk -v name="$victim" 'substr($0, 67) == name { found = 1 } END { exit !found }' "$sums" ||
  die "$victim is not in the list made from the manifest"
expect_found "$name/B/$victim" "$verify" -q --manifest "$manifest" -d "$name/B"
(cd "$name/B" && expect_found "$victim" sha256sum --quiet -c "$sums")
expect_status 0 "$verify" -q --manifest "$manifest" -d "$name/B"
tree=$peers_name
peers_manifest=$work/$tree.manifest known=$work/$tree.hashdeep
manifest_of "$tree/A" "$peers_manifest"
hashdeep_known "$tree/A" "$known"
expect_status 0 "$verify" -q --manifest "$peers_manifest" -d "$tree/B"
(cd "$tree/B" && expect_status 0 hashdeep -c sha256 -r -l -a -k "$known" .)
victim=$(some_file "$tree/B")
expect_found "$tree/B/$victim" "$verify" -q --manifest "$peers_manifest" -d "$tree/B"
(cd "$tree/B" && expect_found "$victim" hashdeep -c sha256 -r -l -a -k "$known" .)

warm_up "$name" "$tree"
shape="$(copy_shape "$name"), manifest"
measure "$shape: write vs find + xargs sha256sum" "$target_manifest" "$runs" \
  "$vq -q --write-manifest $(q "$manifest.new") $name/A" "sha256sum" \
  "bash -c $(q "find $name/A -type f -print0 | xargs -0 sha256sum >/dev/null")"
measure "$shape: -d --cached vs sha256sum -c" "$target_manifest" "$runs" \
  "$vq -q --manifest $(q "$manifest") -d --cached $name/B" "sha256sum -c" \
  "bash -c $(q "cd $name/B && sha256sum --quiet -c $sums")"
hashdeep_check="bash -c $(q "cd $tree/B && hashdeep -c sha256 -r -l -a -k $(q "$known") . >/dev/null")"
measure "$(copy_shape "$tree"), manifest: -d --cached vs hashdeep -a -k" "$target_hashdeep" \
  "$runs" "$vq -q --manifest $(q "$peers_manifest") -d --cached $tree/B" "hashdeep -a -k" \
  "$hashdeep_check"
cached=$(cached_percent "$name" "$tree")
note="no cold rows: this process may not drop the page cache (run as root to get them)"
if can_drop_cache; then
  # Checking a copy against its manifest reads it from the drive: so do the peers from a
  # dropped cache.
  measure_cold "$shape, PATH from the drive, COLD: -d vs sha256sum -c" "$target_cold" \
    "$vq -q --manifest $(q "$manifest") -d $name/B" "sha256sum -c" \
    "bash -c $(q "cd $name/B && sha256sum --quiet -c $sums")"
  measure_cold "$(copy_shape "$tree"), manifest, COLD: -d vs hashdeep -a -k" \
    "$target_hashdeep_cold" "$vq -q --manifest $(q "$peers_manifest") -d $tree/B" \
    "hashdeep -a -k" "$hashdeep_check"
  note=""
fi

say ""
say "== peak memory (max RSS) of kelvara-verify -q --write-manifest and --manifest -d"
mem=()
for tree in small big; do
  mem+=("$(peak_kib "$verify" -q --write-manifest "$work/$tree.manifest" "$tree/A")")
  mem+=("$(peak_kib "$verify" -q --manifest "$work/$tree.manifest" -d "$tree/A")")
done

print_results "$note"
printf '%s|%s|%s|%s|%s|%s|%s|%s\n' "$small_files" "$big_files" "${mem[@]}" "$mem_cap_mib" \
  "$mem_growth_mib" | awk -F'|' '
  function verdict(ok) { return ok ? "met" : "NOT MET" }
  # One command of a manifest: its peak on the small and the big tree, side by side.
  function manifest_memory(name, small, big, cap, growth) {
    small /= 1024; big /= 1024
    printf "  %-50s %5.1f MiB %5.1f MiB %+5.1f MiB %21s  %s\n", name, small, big, big - small,
      "<= " cap " MiB, +" growth " MiB", verdict(small <= cap && big <= cap && big - small <= growth)
  }
  {
    print ""
    printf "  %-50s %9s %9s %9s %21s  %s\n", "peak memory, manifests", $1 " files", $2 " files", "growth", "target", "result"
    manifest_memory("--write-manifest", $3, $5, $7, $8)
    manifest_memory("--manifest -d", $4, $6, $7, $8)
  }'
say ""
say "In the page cache after the warm runs: the trees ${cached}% (under 100: part of the" \
  "timings measured the disk)"
