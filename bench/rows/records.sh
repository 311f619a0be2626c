#!/usr/bin/env bash
# The whole-disk rows of records: the peak memory of --manifest -d of a tree of many files,
# of two manifests of as many entries compared, and of the manifest of a deep chain of
# folders checked (scale: BENCH_RECORD_FILES, BENCH_RECORD_LEVELS); and the peak memory of
# -F -d of two trees of 10,000 small files and of two of as many files as the records' tree,
# and of one folder of a tenth as many files against its copy, and of that folder without
# -F -d against its copy missing one file, and one missing and one extra (memory, and time
# against the whole copy's).
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "$@"

# A tree of record_files empty files (1,000 to a folder) and a chain of record_levels
# folders, each holding a file.
if [[ $quick == 1 ]]; then
  record_files=${BENCH_RECORD_FILES:-20000} record_levels=${BENCH_RECORD_LEVELS:-1000}
else
  record_files=${BENCH_RECORD_FILES:-1000000} record_levels=${BENCH_RECORD_LEVELS:-20000}
fi
mem_cap_mib=16
# A folder's copy with a name or two unmatched: at most this share of the whole copy's time.
target_unmatched=1.5
heading "records at whole-disk scale"
need_room $(((2 * record_files + 20000 + 2 * (record_files / 10) + 2 * record_levels) * 6)) \
  $((2 * record_files + 20000 + 2 * (record_files / 10) + 2 * record_levels))
mkdir "$work/records-$$"
cd "$work/records-$$"
on_exit rm -rf -- "$work/records-$$"

# The trees of records at whole-disk scale, their manifests, and the peak memory of
# checking them: mem_records, mem_two_records, mem_chain. A manifest is checked whole once
# and then read folder by folder as the walk goes, keeping a record per folder and the
# entries of the folders in use: the first two rows stay flat in the files (1,000 to a
# folder); the chain's grows with its folders, under a hundred bytes each, beside the walk's
# own levels. mem_one_folder: a record whose files all lie in one folder (a tenth as many),
# which is held whole while it is walked; no target, it shows that cost. And of -F -d of two
# trees of small files, from 10,000 files to as many as the records' tree: mem_pair_small,
# mem_pair_big; and of -F -d of that one folder against its copy, which stays flat in its
# entries: mem_flat_pair; and the peak memory and time of that folder against its copy
# whole, missing one file, and missing one with one extra: flat_whole, flat_missing,
# flat_both.
measure_records() {
say ""
say "== peak memory (max RSS) of records at whole-disk scale: $record_files files," \
  "a chain of $record_levels folders"
# Made by openat, so that a chain deeper than PATH_MAX can be made at all. Each file holds
# its number, the same in the copies B of the trees.
python3 - "$record_files" "$record_levels" <<'PY' || die "could not make the record trees"
import os, sys
files, levels = int(sys.argv[1]), int(sys.argv[2])
for top, count in (("records", files), ("pair10k", 10000)):
    for side in "AB":
        for n in range(count):
            if n % 1000 == 0:
                folder = "%s/%s/%04d" % (top, side, n // 1000)
                os.makedirs(folder)
            file = os.open("%s/%04d" % (folder, n % 1000), os.O_WRONLY | os.O_CREAT, 0o644)
            os.write(file, b"%d\n" % n)
            os.close(file)
os.makedirs("chain/A")
fd = os.open("chain/A", os.O_RDONLY | os.O_DIRECTORY)
for n in range(levels):
    file = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(file, b"%d\n" % n)
    os.close(file)
    os.mkdir("d", dir_fd=fd)
    deeper = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = deeper
os.close(fd)
os.makedirs("flat/A")
for n in range(files // 10):
    os.close(os.open("flat/A/%07d" % n, os.O_WRONLY | os.O_CREAT, 0o644))
PY
expect_status 0 "$verify" -q --write-manifest records.manifest records/A
expect_status 0 "$verify" -q --write-manifest records-again.manifest records/A
expect_status 0 "$verify" -q --write-manifest chain.manifest chain/A
mem_records=$(peak_kib "$verify" -q --manifest records.manifest -d records/A)
mem_two_records=$(peak_kib "$verify" -q --manifest records.manifest --manifest records-again.manifest -d)
mem_chain=$(peak_kib "$verify" -q --manifest chain.manifest -d chain/A)
expect_status 0 "$verify" -q --write-manifest flat.manifest flat/A
mem_one_folder=$(peak_kib "$verify" -q --manifest flat.manifest -d flat/A)
rsync -a flat/A/ flat/B/ || die "could not copy the folder of $((record_files / 10)) files"
sync -f .
mem_pair_small=$(peak_kib "$verify" -q -F -d pair10k/A pair10k/B)
mem_pair_big=$(peak_kib "$verify" -q -F -d records/A records/B)
mem_flat_pair=$(peak_kib "$verify" -q -F -d flat/A flat/B)
# The same folder without name options or data, against its copy whole, with one file
# missing, and with one missing and one extra: the names left unmatched are paired and
# explained without holding the folder's names, so memory stays flat and the time near the
# whole copy's.
flat_whole=$(run_figures 0 "$verify" -q flat/A flat/B)
mv flat/B/0000007 flat/missing-one || die "could not take a file out of the copy"
flat_missing=$(run_figures 1 "$verify" -q flat/A flat/B)
touch -r flat/A/0000008 flat/B/extra-one
flat_both=$(run_figures 1 "$verify" -q flat/A flat/B)
rm flat/B/extra-one && mv flat/missing-one flat/B/0000007 || die "could not restore the copy"
chain_manifest_kib=$(du -k chain.manifest | awk '{ print $1 }')
}

# The rows of measure_records.
print_records() {
  printf '%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\n' "$record_files" "$record_levels" \
    "$mem_records" "$mem_two_records" "$mem_chain" "$chain_manifest_kib" "$mem_cap_mib" \
    "$mem_pair_small" "$mem_pair_big" "$mem_one_folder" "$mem_flat_pair" "$flat_whole" \
    "$flat_missing" "$flat_both" "$target_unmatched" | awk -F'|' '
    function row(name, kib, cap) {
      printf "  %-50s %5.1f MiB %14s  %s\n", name, kib / 1024, "<= " cap " MiB", kib / 1024 <= cap ? "met" : "NOT MET"
    }
    # A run against the whole copy "KIB SECONDS": its memory, and its time over the whole
    # copy'"'"'s.
    function unmatched(name, figures, whole, cap, most) {
      split(figures, f, " ")
      split(whole, w, " ")
      row(name, f[1], cap)
      if (w[2] < 0.1) {
        printf "  %-50s %6s %16s  %s\n", "  (its time over the whole copy'"'"'s)", "-", "<= " most "x", "too quick to time"
        return
      }
      ratio = f[2] / w[2]
      printf "  %-50s %5.2fx %16s  %s\n", "  (its time over the whole copy'"'"'s)", ratio, "<= " most "x", ratio <= most ? "met" : "NOT MET"
    }
    {
      print ""
      printf "  %-50s %9s %14s  %s\n", "peak memory, records at whole-disk scale", "ours", "target", "result"
      row("--manifest -d, " $1 " files", $3, $7)
      row("two manifests of " $1 " entries compared, -d", $4, $7)
      row("--manifest -d, a chain of " $2 " folders", $5, $7)
      printf "  %-50s %5.1f MiB\n", "(the chain'"'"'s manifest, on disk)", $6 / 1024
      row("-F -d, two trees of 10000 files", $8, $7)
      row("-F -d, two trees of " $1 " files", $9, $7)
      printf "  %-50s %5.1f MiB\n", "(--manifest -d, " int($1 / 10) " files in one folder)", $10 / 1024
      row("-F -d, one folder of " int($1 / 10) " files and its copy", $11, $7)
      unmatched("the folder, its copy missing one file", $13, $12, $7, $15)
      unmatched("the folder, its copy missing one, one extra", $14, $12, $7, $15)
    }'
}


measure_records
print_records
