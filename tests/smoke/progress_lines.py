#!/usr/bin/env python3
"""Prints the progress lines that kelvara-verify drew on a terminal, one a line.

usage: progress_lines.py CAPTURE [COLUMNS]

CAPTURE holds what the terminal received: each line is drawn as CR, its text and an erase
to the end of the line (ESC [ K). With COLUMNS, a line as wide as the terminal or wider is
an error (it would wrap, and CR could not take it back): exits 1 naming it.
"""
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read().decode("utf-8", "replace")
    columns = int(sys.argv[2]) if len(sys.argv) > 2 else None
    status = 0
    for piece in data.split("\r"):
        if not piece.endswith("\x1b[K"):
            continue
        text = piece[: -len("\x1b[K")]
        if not text.startswith("Checking "):
            continue
        print(text)
        if columns is not None and len(text) >= columns:
            print(f"wider than {columns - 1} columns: {text!r}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
