#!/usr/bin/env python3
"""Runs a command with its standard output on a pseudo-terminal, standard input from
/dev/null and standard error into a file, and copies every byte that it writes to the
terminal into another file, unchanged (the terminal is raw: no LF becomes CR LF). With "-"
for STDERR_FILE, standard error goes to the terminal too.

    on_terminal.py STDOUT_FILE STDERR_FILE COMMAND [ARG...]

Exits with the command's exit status."""
import os
import subprocess
import sys
import tty

out_path, err_path, *command = sys.argv[1:]
master, slave = os.openpty()
tty.setraw(slave)
if err_path == "-":
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
else:
    with open(err_path, "wb") as err:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave, stderr=err)
os.close(slave)
with open(out_path, "wb") as out:
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the last writer closed the terminal
            break
        if not chunk:
            break
        out.write(chunk)
sys.exit(child.wait())
