#!/usr/bin/env bash
# The rows of small files read many at once: 200,000 small files (the copy just written and
# synced) with -F -d against as many 4 KiB direct reads at depth 32 (fio, io_uring) and
# against cold diff -rq; the /usr/share copy cold; warm -F -d --cached against diff -rq and
# -F against rsync -rn; and the JSON summary's read_engine.
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "$@"

# 200,000 small files in 2,000 folders; a file for the drive's own bound; the /usr/share
# copy for the cold and warm rows of a real shape.
file_mib=256 big=(20 100 100)
if [[ $quick == 1 ]]; then
  file_mib=64 big=(2 50 100) system_tree=/usr/share/doc
else
  system_tree=/usr/share
fi
rounds=2 runs=1 cold_runs=2
big_files=$((big[0] * big[1] * big[2]))

heading "small files in flight" "$(version_of diff --version), $(version_of fio --version)"
need_tool fio
say ""
say "Making the data: a tree of $big_files files and its copy, a copy of $system_tree and a" \
  "$file_mib MiB file..."
own_tree inflight "${big[@]}" 1
name=sys-$(basename -- "$system_tree")
system_copy "$name" "$system_tree"
file_pair "$file_mib"
tree=$name
say "Checking that every command answers right on the data..."
expect_status 0 "$verify" -q -F -d inflight/A inflight/B
expect_found "inflight/B/$(last_file "${big[@]}")" "$verify" -q -F -d inflight/A inflight/B
expect_status 0 "$verify" -q -F -d "$tree/A" "$tree/B"
engine=$("$verify" -q -F -d --json inflight/A inflight/B | tail -n 1 | jq -r .read_engine)
say "  read_engine: $engine"
sync -f .
# The drive's bound: as many 4 KiB reads as the copy has files, 32 in flight, direct.
probe="fio --name=bound --filename=file-$file_mib/b.bin --rw=randread --bs=4k --iodepth=32"
probe+=" --direct=1 --ioengine=io_uring --number_ios=$big_files --size=${file_mib}M"
probe+=" --output=/dev/null"
measure "$big_files small files, data, PATH2 from the drive: -F -d vs fio depth 32" 1.5 \
  "$runs" "$vq -q -F -d inflight/A inflight/B" "fio" "$probe"
if can_drop_cache; then
  measure_cold "$big_files small files, data, COLD: -F -d vs diff -rq" 0.5 \
    "$vq -q -F -d inflight/A inflight/B" "diff -rq" "diff -rq inflight/A inflight/B"
  measure_cold "$(copy_shape "$tree"), data, COLD: -F -d vs diff -rq" 0.5 \
    "$vq -q -F -d $tree/A $tree/B" "diff -rq" "diff -rq $tree/A $tree/B"
fi
warm_up inflight "$tree"
measure "$(copy_shape "$tree"), data, warm: -F -d --cached vs diff -rq" 0.6 "$runs" \
  "$vq -q -F -d --cached $tree/A $tree/B" "diff -rq" "diff -rq $tree/A $tree/B"
measure "$(copy_shape "$tree"), sizes, warm: -F vs rsync -rn" 0.4 "$runs" \
  "$vq -q -F $tree/A $tree/B" "rsync -rn" "rsync -rn --itemize-changes $tree/A/ $tree/B/"
print_results
