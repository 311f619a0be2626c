#!/usr/bin/env bash
# The findings rows: the peak memory of a run that reports a finding for each of 1,000,000
# files, to a terminal, a pipe and as JSON Lines. The report is written as it goes and
# forgotten, so the peak stays flat however many findings there are.
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "$@"

if [[ $quick == 1 ]]; then
  findings=(20 1000) # 20,000 files, each a finding
else
  findings=(1000 1000) # 1,000,000 files in 1,000 folders, each a finding
fi
findings_files=$((findings[0] * findings[1]))
mem_cap_mib=16
heading "findings"
need_tool script # it gives the run a terminal
need_room $((2 * findings_files * 6)) $((2 * findings_files))

# Two trees of empty files whose modified times all differ, so that each file is a TIME
# finding. Peak resident memory in KiB of that run, its report written to `$1`: pty (a terminal),
# pipe, or json (JSON Lines to a pipe); dies unless it reports every file's finding.
findings_peak_kib() {
  local rc=0 count json=()
  [[ $1 == json ]] && json=(--json)
  if [[ $1 == pty ]]; then
    count=$(script -qec "/usr/bin/time -f %M -o '$work/rss' '$verify' -q -F findings/A findings/B" \
      /dev/null </dev/null | grep -c 'MODIFIED TIME') || rc=$?
  else
    count=$("$verify" -q -F "${json[@]}" findings/A findings/B 2>/dev/null |
      grep -c -e 'MODIFIED TIME' -e '"kind":"time"') || rc=$?
    /usr/bin/time -f %M -o "$work/rss" "$verify" -q -F "${json[@]}" findings/A findings/B 2>/dev/null |
      cat >/dev/null || true
  fi
  ((count == findings_files)) || die "expected $findings_files findings to a $1, got $count (status $rc)"
  tail -n 1 "$work/rss"
}
# Measures the findings rows into mem_findings.
mem_findings=()
findings_rows() {
  say ""
  say "== peak memory (max RSS) of kelvara-verify -q -F with $findings_files findings"
  for side in A B; do
    for ((folder = 0; folder < findings[0]; folder++)); do
      mkdir -p "findings/$side/d$folder"
      (cd "findings/$side/d$folder" && seq -f 'f%g' 1 "${findings[1]}" |
        xargs touch -d "@$([[ $side == A ]] && echo 1600000000 || echo 1600000100)")
    done
  done
  for where in pty pipe json; do mem_findings+=("$(findings_peak_kib "$where")"); done
  rm -rf findings
}
# Prints the findings rows' table.
findings_table() {
  local where=("to a terminal (pty)" "to a pipe" "--json to a pipe") i mib
  say ""
  printf '  %-50s %8s %14s  %s\n' "peak memory, -F with a finding per file" "ours" "target" "result"
  for i in 0 1 2; do
    mib=$(awk -v kib="${mem_findings[i]}" 'BEGIN { printf "%.1f", kib / 1024 }')
    printf '  %-50s %4s MiB %14s  %s\n' "$findings_files findings ${where[i]}" "$mib" \
      "<= $mem_cap_mib MiB" "$(awk -v m="$mib" -v cap="$mem_cap_mib" 'BEGIN { print m <= cap ? "met" : "NOT MET" }')"
  done
}
findings_rows
findings_table
