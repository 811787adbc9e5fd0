#!/usr/bin/env python3
"""Writes the manual page of a program from its --help answer, gzipped as
Debian installs manual pages, with the files and environment variables of
the installation and the date of the package (its changelog's last entry;
SOURCE_DATE_EPOCH, when set, comes first).

usage: manpage.py PROGRAM VERSION OUT.gz CHANGELOG PREFIX PROFILE DATA_DIR
"""
import datetime
import email.utils
import gzip
import os
import subprocess
import sys


def escape(line):
    line = line.replace("\\", "\\e").replace("-", "\\-")
    # A line beginning with a dot or an apostrophe would be a request.
    return "\\&" + line if line[:1] in (".", "'") else line


def package_date(changelog):
    """The date of the changelog's first entry, as YYYY-MM-DD (UTC)."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
    else:
        with open(changelog, encoding="utf-8") as f:
            trailer = next(line for line in f if line.startswith(" -- "))
        when = email.utils.parsedate_to_datetime(trailer.split(">", 1)[1].strip())
        when = when.astimezone(datetime.timezone.utc)
    return when.strftime("%Y-%m-%d")


def files_and_environment(prefix, profile, data_dir):
    """The FILES and ENVIRONMENT sections every program shares."""
    doc = "/usr/share/doc/vaun" if prefix == "/usr" else prefix + "/share/doc/vaun"
    files = [
        (profile, "The profile (INI): folders, the speech adapter, the fax service's limits, the web "
                  "gateways' key. Installed programs read it and never write it."),
        (data_dir, "The data folder: the logs (ORVILEX/log/<program>.log), the spools (spool/), the "
                   "recordings (record/), and the web gateways' prompts/, upload/ and web/ (their log: "
                   "web/ORVILEX/log/)."),
        (prefix + "/share/vaun/vaun-seed.sql", "The seed of a new database: every setting and prompt."),
        ("/etc/lighttpd/conf-available/50-vaun.conf", "The web gateways behind lighttpd "
                                                      "(lighty-enable-mod vaun); a copy lies in "
                                                      + prefix + "/share/vaun/lighttpd-vaun.conf."),
        (doc + "/README.md", "The manual: installing, configuration, the gateways, the logs; " + doc
                             + "/docs/ holds the details of the core services, fax documents and dialog modules."),
    ]
    environment = [
        ("VAUN_PROFILE", "Another profile file, or a folder that holds vaun.oxp, in place of " + profile + "."),
        ("VAUN_PROFILE_KEY", "The key of scrambled profile values, as hex digits."),
        ("VAUN_COMMON_APPDATA", "The common data folder in place of " + data_dir + "."),
        ("VAUN_USER_APPDATA, VAUN_EVENT_STORE, VAUN_RUNTIME_DIR",
         "The per-user data folder, the event store file and the folder of the named mutexes."),
        ("TMPDIR", "The temporary folder (default /tmp)."),
    ]
    out = [".SH FILES"]
    for path, text in files:
        out += [".TP", "\\fB%s\\fR" % escape(path), escape(text)]
    out += [".SH ENVIRONMENT"]
    for name, text in environment:
        out += [".TP", "\\fB%s\\fR" % escape(name), escape(text)]
    return out, doc


def page(name, version, help_text, date, prefix, profile, data_dir):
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
    out = ['.TH %s 1 "%s" "vaun %s" "vaun"' % (name.upper(), date, version),
           ".SH NAME", "%s \\- %s" % (name, escape(summary[0].lower() + summary[1:])),
           ".SH SYNOPSIS", ".nf"]
    out += [escape(s) for s in synopsis]
    out += [".fi", ".SH DESCRIPTION", ".nf"]
    out += [escape(line) for line in lines]
    out += [".fi"]
    sections, doc = files_and_environment(prefix, profile, data_dir)
    out += sections
    out += [".SH SEE ALSO", "The README of the vaun package, %s/README.md." % escape(doc)]
    return "\n".join(out) + "\n"


def main():
    program, version, target, changelog, prefix, profile, data_dir = sys.argv[1:8]
    name = os.path.basename(program)
    r = subprocess.run([program, "--help"], capture_output=True, text=True, errors="replace", timeout=120,
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if r.returncode != 0 or not r.stdout:
        sys.exit("manpage.py: %s --help failed: %s" % (program, r.stderr))
    with open(target, "wb") as f:
        # mtime 0 and no file name: the same page gives the same bytes.
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as z:
            z.write(page(name, version, r.stdout, package_date(changelog), prefix.rstrip("/") or "/", profile,
                         data_dir).encode("utf-8"))


if __name__ == "__main__":
    main()
