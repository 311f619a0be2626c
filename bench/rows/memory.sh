#!/usr/bin/env bash
# The peak memory of folder runs: -F -d of the bench's own trees of two sizes (the walk
# streams, so memory stays flat), of the /usr/lib copy and of the file pair, with diff -rq
# for scale; and of deep chains (d/d/.../d with a file at each level): a run with
# --check-data, and the manifest written.
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "$@"

if [[ $quick == 1 ]]; then
  file_mib=64 big=(2 50 100) small=(1 10 100) system_tree=/usr/lib/apt
  chain_levels=(500 1000 2000)
else
  file_mib=1024 big=(10 100 100) small=(1 100 100) system_tree=/usr/lib
  chain_levels=(5000 10000 20000)
fi
big_files=$((big[0] * big[1] * big[2])) small_files=$((small[0] * small[1] * small[2]))
# Peak memory at most mem_cap_mib, and the big tree at most mem_growth_mib above the small one.
mem_cap_mib=16 mem_growth_mib=1

heading "peak memory of folder runs" "$(version_of diff --version)"
say ""
say "Making the data: trees of $big_files and $small_files files, a copy of $system_tree and" \
  "a pair of $file_mib MiB files, each with its copy..."
own_tree big "${big[@]}" 1
own_tree small "${small[@]}" 2
name=sys-$(basename -- "$system_tree")
system_copy "$name" "$system_tree"
file_pair "$file_mib"
expect_status 0 "$verify" -q -F -d big/A big/B
expect_status 0 "$verify" -q -F -d "$name/A" "$name/B"

say ""
say "== peak memory (max RSS) of kelvara-verify -q -F -d"
mem_small=$(peak_kib "$verify" -q -F -d small/A small/B)
mem_big=$(peak_kib "$verify" -q -F -d big/A big/B)
mem_diff=$(peak_kib diff -rq big/A big/B)
mem_file=$(peak_kib "$verify" -q -f -d "file-$file_mib/a.bin" "file-$file_mib/b.bin")
mem_system=$(peak_kib "$verify" -q -F -d "$name/A" "$name/B")

say ""
say "== peak memory (max RSS) of kelvara-verify on chains of ${chain_levels[*]} levels"
# A chain too deep for whole paths (PATH_MAX) is made name by name, as the walk reads it.
make_chain() {
  mkdir -p "$2"
  perl -e 'my ($n, $top) = @ARGV; chdir $top or die "$top: $!";
    for my $i (1 .. $n) {
      open(my $f, ">", "f") or die "f: $!"; print $f "$i\n"; close $f;
      mkdir "d" or die "d: $!"; chdir "d" or die "d: $!";
    }' "$1" "$2"
}
mem_chain=()
for levels in "${chain_levels[@]}"; do
  make_chain "$levels" "chain$levels/A"
  make_chain "$levels" "chain$levels/B"
  mem_chain+=("$levels" "$(peak_kib "$verify" -q -F -d "chain$levels/A" "chain$levels/B")")
  mem_chain+=("$(peak_kib "$verify" -q --write-manifest "$work/chain$levels.manifest" "chain$levels/A")")
  # The chain's manifest is checked with the records' rows.
  rm -rf "chain$levels" "$work/chain$levels.manifest"
done

printf '%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\n' "$small_files" "$mem_small" "$big_files" "$mem_big" \
  "$mem_diff" "$mem_cap_mib" "$mem_growth_mib" "$(copy_shape "$name")" "$mem_system" "$mem_file" |
  awk -F'|' -v FILE_MIB="$file_mib" '
  function verdict(ok) { return ok ? "met" : "NOT MET" }
  {
    small = $2 / 1024; big = $4 / 1024; peer = $5 / 1024; cap = $6; growth = $7; sys = $9 / 1024
    print ""
    printf "  %-50s %8s %33s %14s  %s\n", "peak memory, kelvara-verify -q -F -d", "ours", "", "target", "result"
    printf "  %-50s %4.1f MiB %33s %14s  %s\n", $1 " files", small, "", "<= " cap " MiB", verdict(small <= cap)
    printf "  %-50s %4.1f MiB %33s %14s  %s\n", $3 " files", big, "", "<= " cap " MiB", verdict(big <= cap)
    printf "  %-50s %+4.1f MiB %33s %14s  %s\n", "growth from " $1 " to " $3 " files", big - small, "", "<= " growth " MiB", verdict(big - small <= growth)
    printf "  %-50s %4.1f MiB %33s %14s  %s\n", $8, sys, "", "<= " cap " MiB", verdict(sys <= cap)
    printf "  %-50s %4.1f MiB\n", "(diff -rq on " $3 " files, for scale)", peer
    printf "  %-50s %4.1f MiB\n", "(the " FILE_MIB " MiB pair, -f -d: mapped pages count)", $10 / 1024
  }'
printf '%s|%s\n' "$mem_cap_mib" "${mem_chain[*]}" | awk -F'|' '
  function verdict(ok) { return ok ? "met" : "NOT MET" }
  {
    n = split($2, v, " ")
    print ""
    printf "  %-50s %9s %9s %21s  %s\n", "peak memory, chain d/d/.../d", "-F -d", "manifest", "target", "result"
    for (i = 1; i + 2 <= n; i += 3)
      printf "  %-50s %5.1f MiB %5.1f MiB %21s  %s\n", v[i] " levels", v[i + 1] / 1024, v[i + 2] / 1024,
        "<= " $1 " MiB", verdict(v[i + 1] / 1024 <= $1 && v[i + 2] / 1024 <= $1)
  }'
