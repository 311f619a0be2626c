#!/usr/bin/env python3
"""Checks a report of kelvara-verify --json with a real JSON parser.

usage: json_check.py REPORT EXIT_STATUS EXPECTED [--any-order] [--compared=F,D,B]
                     [--device-reads=P,U,M] [--unproven-reason=REASON]
                     [--not-compared=N1,N2]

EXPECTED is a Python literal: a list of (kind, entry, path) or (kind, entry, path, extra)
for the findings in order, each path a str or, for a name that is not UTF-8, bytes, and
extra a dict of the keys a finding adds (EXTRA_KEYS; "changed_during_run" on data and error findings). Every line must be
one JSON object; the findings must be those expected, each path in "path" when it is UTF-8
and in "path_base64" otherwise, with exactly the extra keys expected; the last line must
hold the verdict, the counts of the findings by kind, the files, folders and bytes
compared (exactly F, D and B with --compared), how many files of path 2 were proven read
from their drive, not proven and in memory (exactly P, U and M when --device-reads is
given), every reason with a count that adds up to the unproven ones (all of them REASON with
--unproven-reason), the folders of each path that hold entries that were not compared
(N1 and N2, 0 unless --not-compared says otherwise) and the exit status. Prints what is wrong and exits 1.
"""
import ast
import base64
import json
import sys

KINDS = ["missing", "extra", "size", "time", "data", "error", "kind"]
READS = ["proven", "unproven", "memory"]
REASONS = ["pages-in-use", "fuse-server-cache", "device-not-readable", "network",
           "file-system-cache", "residency-unknown", "cached-on-request", "layer-unknown"]
# The keys that some findings add, by the kinds that may carry them: where data differ, and
# what a finding explains of itself.
EXTRA_KEYS = {"offset": {"data"}, "same_status": {"data"}, "time_shift_hours": {"time"}}
EXTRA_KEYS.update({key: {"missing", "extra"} for key in (
    "same_name_as", "same_name_as_base64", "name_differs_in", "case_insensitive_folder")})
EXTRA_KEYS.update({key: {"missing"} for key in ("merged_into", "merged_into_base64")})
EXTRA_KEYS["changed_during_run"] = {"data", "error"}
VERDICTS = {0: "match", 1: "differences", 2: "not_compared", 3: "not_finished", 4: "not_proven"}


def as_bytes(path):
    return path if isinstance(path, bytes) else path.encode()


def main():
    report, status, expected = sys.argv[1], int(sys.argv[2]), ast.literal_eval(sys.argv[3])
    any_order = "--any-order" in sys.argv[4:]
    compared = [a.split("=", 1)[1] for a in sys.argv[4:] if a.startswith("--compared=")]
    reads = None
    reason = None
    uncompared = [0, 0]
    for arg in sys.argv[4:]:
        if arg.startswith("--device-reads="):
            reads = dict(zip(READS, map(int, arg.split("=", 1)[1].split(","))))
        if arg.startswith("--unproven-reason="):
            reason = arg.split("=", 1)[1]
        if arg.startswith("--not-compared="):
            uncompared = [int(n) for n in arg.split("=", 1)[1].split(",")]
    problems = []
    with open(report, "rb") as f:
        data = f.read()
    if not data.endswith(b"\n"):
        problems.append("the report does not end with a line end")
    objects = []
    for number, raw in enumerate(data.splitlines(), 1):
        try:
            value = json.loads(raw.decode("utf-8"))  # strict: a JSON text is UTF-8
        except ValueError as error:
            problems.append(f"line {number} is not JSON: {error}: {raw!r}")
            continue
        if not isinstance(value, dict):
            problems.append(f"line {number} is not an object: {raw!r}")
            continue
        objects.append(value)
    if not objects:
        problems.append("no lines")
        return report_problems(problems)

    *findings, summary = objects
    got = []
    for finding in findings:
        keys = set(finding)
        extra = {key: finding[key] for key in keys & set(EXTRA_KEYS)}
        if keys - set(extra) not in ({"kind", "entry", "path"}, {"kind", "entry", "path_base64"}):
            problems.append(f"unexpected keys in a finding: {finding}")
            continue
        if any(finding["kind"] not in EXTRA_KEYS[key] for key in extra):
            problems.append(f"extra keys in a finding of another kind: {finding}")
        if "path" in finding:
            path = finding["path"].encode()
        else:
            path = base64.b64decode(finding["path_base64"], validate=True)
            try:
                path.decode("utf-8")
                problems.append(f"a UTF-8 path in path_base64: {finding}")
            except UnicodeDecodeError:
                pass
        got.append((finding["kind"], finding["entry"], path, sorted(extra.items())))
    want = [
        (kind, entry, as_bytes(path), sorted((rest[0] if rest else {}).items()))
        for kind, entry, path, *rest in expected
    ]
    if any_order:
        got, want = sorted(got), sorted(want)
    if got != want:
        problems.append(f"findings:\n  want {want}\n  got  {got}")

    compared_keys = ["files_compared", "folders_compared", "bytes_compared"]
    summary_keys = {"verdict", "counts", "folders_not_compared", "device_reads", "read_engine",
                    "exit_status"}
    if set(summary) != {*summary_keys, *compared_keys}:
        problems.append(f"unexpected keys in the last line: {summary}")
    else:
        counts = {kind: sum(1 for f in got if f[0] == kind) for kind in KINDS}
        if summary["counts"] != counts:
            problems.append(f"counts: want {counts}, got {summary['counts']}")
        not_compared = summary["folders_not_compared"]
        if not isinstance(not_compared, dict) or list(not_compared) != ["path1", "path2"] or not all(
            isinstance(n, int) and n >= 0 for n in not_compared.values()
        ):
            problems.append(f"folders_not_compared: not a count for each path: {not_compared}")
        elif not_compared != {"path1": uncompared[0], "path2": uncompared[1]}:
            problems.append(f"folders_not_compared: want {uncompared}, got {not_compared}")
        got_reads = dict(summary["device_reads"])
        reasons = got_reads.pop("unproven_reasons", None)
        if set(got_reads) != set(READS) or not all(
            isinstance(n, int) and n >= 0 for n in got_reads.values()
        ):
            problems.append(f"device_reads: not three counts: {got_reads}")
        elif reads is not None and got_reads != reads:
            problems.append(f"device_reads: want {reads}, got {got_reads}")
        if not isinstance(reasons, dict) or list(reasons) != REASONS or not all(
            isinstance(n, int) and n >= 0 for n in reasons.values()
        ):
            problems.append(f"unproven_reasons: not a count for each reason: {reasons}")
        elif sum(reasons.values()) != got_reads.get("unproven"):
            problems.append(f"unproven_reasons do not add up to unproven: {summary['device_reads']}")
        elif reason is not None and reasons[reason] != got_reads.get("unproven"):
            problems.append(f"unproven_reasons: want all {reason}: {reasons}")
        if summary["read_engine"] not in ("io_uring", "threads"):
            problems.append(f"read_engine: neither io_uring nor threads: {summary['read_engine']}")
        if summary["exit_status"] != status:
            problems.append(f"exit_status: want {status}, got {summary['exit_status']}")
        if summary["verdict"] != VERDICTS[status]:
            problems.append(f"verdict: want {VERDICTS[status]}, got {summary['verdict']}")
        got_compared = [summary[key] for key in compared_keys]
        if not all(isinstance(n, int) and n >= 0 for n in got_compared):
            problems.append(f"compared: not counts: {got_compared}")
        if compared and got_compared != [int(n) for n in compared[0].split(",")]:
            problems.append(f"compared: want {compared[0]}, got {got_compared}")
    return report_problems(problems)


def report_problems(problems):
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
