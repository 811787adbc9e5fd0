#!/usr/bin/env python3
"""Writes the manual page of a program from its --help answer, gzipped as
Debian installs manual pages.

usage: manpage.py PROGRAM VERSION OUT.gz
"""
import datetime
import gzip
import os
import subprocess
import sys


def escape(line):
    line = line.replace("\\", "\\e").replace("-", "\\-")
    # A line beginning with a dot or an apostrophe would be a request.
    return "\\&" + line if line[:1] in (".", "'") else line


def page(name, version, help_text):
    lines = help_text.rstrip("\n").split("\n")
    synopsis = []
    while lines and (lines[0].startswith("usage: ") or lines[0].startswith("       ")):
        synopsis.append(lines.pop(0).replace("usage: ", "", 1).strip())
    while lines and not lines[0].strip():
        lines.pop(0)
    paragraph = []
    for line in lines:
        if not line.strip():
            break
        paragraph.append(line.strip())
    summary = " ".join(paragraph).split(". ")[0].rstrip(".") or name
    date = datetime.datetime.fromtimestamp(int(os.environ.get("SOURCE_DATE_EPOCH", "0")) or 0,
                                           datetime.timezone.utc).strftime("%Y-%m-%d")
    out = ['.TH %s 1 "%s" "vaun %s" "vaun"' % (name.upper(), date, version),
           ".SH NAME", "%s \\- %s" % (name, escape(summary[0].lower() + summary[1:])),
           ".SH SYNOPSIS", ".nf"]
    out += [escape(s) for s in synopsis]
    out += [".fi", ".SH DESCRIPTION", ".nf"]
    out += [escape(line) for line in lines]
    out += [".fi", ".SH SEE ALSO", "The README of the vaun package, /usr/share/doc/vaun."]
    return "\n".join(out) + "\n"


def main():
    program, version, target = sys.argv[1:4]
    name = os.path.basename(program)
    r = subprocess.run([program, "--help"], capture_output=True, text=True, errors="replace", timeout=120,
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if r.returncode != 0 or not r.stdout:
        sys.exit("manpage.py: %s --help failed: %s" % (program, r.stderr))
    with open(target, "wb") as f:
        # mtime 0 and no file name: the same page gives the same bytes.
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as z:
            z.write(page(name, version, r.stdout).encode("utf-8"))


if __name__ == "__main__":
    main()
