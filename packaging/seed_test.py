#!/usr/bin/env python3
"""Checks the seed of a new installation (packaging/vaun-seed.sql) against the
code and loads it: every config label the modules and the dialog runtime read
and every prompt they play is in it (and nothing else), its texts are
Windows-1252, SQLite's own shell loads it beside the host's schema, and the
stand-in host takes it with --seed and runs a call-through and a voice mailbox
call with it.

usage: seed_test.py SOURCE_DIR BIN_DIR [unittest options]
"""
import glob
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import pgserver

SOURCE = BIN = None

READER_CALL = re.compile(r"\b(\w*Config\w*)\s*\(")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
LABEL = re.compile(r"^[A-Za-z][A-Za-z0-9_]*$")
CONFIG_SQL = re.compile(r"config\.label\s*=\s*'([A-Za-z][A-Za-z0-9_]*)'")
PROMPT = re.compile(r'"(p_[A-Za-z0-9_]+)"')
SEED_ROW = re.compile(r"^INSERT INTO (config|prompts|ringpost) \(([^)]*)\) VALUES \((.*)\);$")


def code_files():
    """The modules' and the dialog runtime's sources (tests and the config
    readers themselves left out)."""
    files = glob.glob(os.path.join(SOURCE, "dialog", "*", "*.cpp")) + glob.glob(os.path.join(SOURCE, "runtime", "*.cpp"))
    return sorted(f for f in files if not f.endswith("_test.cpp") and not f.endswith("dbconfig.cpp"))


def literal_end(text, i):
    """The index of the quote that closes the string or character literal
    opening at i."""
    quote, j = text[i], i + 1
    while text[j] != quote:
        j += 2 if text[j] == "\\" else 1
    return j


def balanced(text, start):
    """The text between the parenthesis or brace at start and its partner, and
    the index after the partner; strings and character literals are skipped."""
    close = {"(": ")", "{": "}"}[text[start]]
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = literal_end(text, i)
        elif c == text[start]:
            depth += 1
        elif c == close:
            depth -= 1
            if depth == 0:
                return text[start + 1:i], i + 1
        i += 1
    raise ValueError("unbalanced at %d" % start)


def split_arguments(text):
    """Top-level comma-separated parts of an argument list or initializer."""
    parts, depth, current, i = [], 0, "", 0
    while i < len(text):
        c = text[i]
        if c in "\"'":
            j = literal_end(text, i)
            current += text[i:j + 1]
            i = j + 1
            continue
        if c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    if current.strip():
        parts.append(current.strip())
    return parts


def member_labels(text, member):
    """The strings a table of records holds in the field `member`: the field's
    place in its record type, then that element of every initializer row."""
    struct = re.search(r"struct\s+\w+\s*\{([^}]*\b%s\s*;[^}]*)\}" % re.escape(member), text)
    if not struct:
        return []
    fields = [f.split()[-1].lstrip("*") for f in struct.group(1).split(";") if f.strip()]
    index = fields.index(member)
    labels = []
    for row in re.finditer(r"\{\s*\"", text):
        body, _ = balanced(text, row.start())
        parts = split_arguments(body)
        if len(parts) == len(fields) and STRING.fullmatch(parts[index]):
            labels.append(STRING.fullmatch(parts[index]).group(1))
    return labels


def labels_read_by_code():
    """Every config label the code reads or writes, with the place it was
    found; a read whose label cannot be told is returned as unresolved."""
    labels, unresolved = {}, []
    for path in code_files():
        with open(path, encoding="latin-1") as f:
            text = f.read()
        where = os.path.relpath(path, SOURCE)
        for m in CONFIG_SQL.finditer(text):
            labels.setdefault(m.group(1), where)
        for m in READER_CALL.finditer(text):
            line_start = text.rfind("\n", 0, m.start()) + 1
            before = text[line_start:m.start()]
            if re.fullmatch(r"\s*(static\s+)?(const\s+)?[\w:<>]+[\s*&]+", before):
                continue  # a definition or declaration of a reader of our own
            args, _ = balanced(text, m.end() - 1)
            found = []
            for arg in split_arguments(args):
                literal = STRING.fullmatch(arg)
                constant = re.fullmatch(r"k\w+", arg)
                member = re.fullmatch(r"[\w\[\]]+\.(\w*label\w*)", arg)
                if literal and LABEL.match(literal.group(1)):
                    found.append(literal.group(1))
                elif constant:
                    value = re.search(r"\b%s\s*\[\]\s*=\s*\"([^\"]*)\"" % arg, text)
                    if value:
                        found.append(value.group(1))
                elif member:
                    found.extend(member_labels(text, member.group(1)))
                elif arg == "label":
                    found.append(None)  # the parameter of a reader wrapper: its callers are scanned
            line = text.count("\n", 0, m.start()) + 1
            if not found:
                unresolved.append("%s:%d: %s(%s)" % (where, line, m.group(1), args))
            for label in found:
                if label:
                    labels.setdefault(label, "%s:%d" % (where, line))
    return labels, unresolved


def prompts_played_by_code():
    labels = {}
    for path in code_files():
        with open(path, encoding="latin-1") as f:
            for label in PROMPT.findall(f.read()):
                labels.setdefault(label, os.path.relpath(path, SOURCE))
    return labels


def seed_rows():
    """(table, {column: value}) of every row of the seed, read line by line:
    the seed holds one INSERT per line."""
    rows = []
    with open(SEED, "rb") as f:
        for raw in f.read().split(b"\n"):
            line = raw.decode("cp1252").strip()
            if not line or line.startswith("--"):
                continue
            m = SEED_ROW.match(line)
            if not m:
                raise AssertionError("not a seed row: " + line)
            columns = [c.strip().strip('"') for c in m.group(2).split(",")]
            values = [v[1:-1].replace("''", "'") for v in split_arguments(m.group(3))]
            rows.append((m.group(1), dict(zip(columns, values))))
    return rows


class SeedMatchesTheCode(unittest.TestCase):
    def test_the_scan_finds_the_readers(self):
        # Witnesses of each way the code names a label: a literal, a wrapper,
        # a constant, a table of records and an SQL statement.
        labels, unresolved = labels_read_by_code()
        self.assertEqual(unresolved, [], "config reads whose label the scan cannot tell")
        for label in ("ringpost_pin", "answerphone_timeout", "faxqueue_maxjobs", "delInMsgDays", "nextCleanup",
                      "f2mSubject", "notifyPort"):
            self.assertIn(label, labels)

    def test_every_config_label_is_seeded_once_and_nothing_else(self):
        labels, _ = labels_read_by_code()
        seeded = [row["label"] for table, row in seed_rows() if table == "config"]
        self.assertEqual(sorted(set(seeded)), sorted(seeded), "a label seeded twice")
        missing = {label: where for label, where in labels.items() if label not in seeded}
        self.assertEqual(missing, {}, "labels the code reads that the seed lacks")
        self.assertEqual(sorted(set(seeded) - set(labels)), [], "seeded labels no code reads")

    def test_every_prompt_has_a_german_text(self):
        played = prompts_played_by_code()
        rows = [row for table, row in seed_rows() if table == "prompts"]
        seeded = [row["label"] for row in rows]
        self.assertEqual(sorted(set(seeded)), sorted(seeded), "a prompt seeded twice")
        self.assertEqual(sorted(set(played) - set(seeded)), [], "prompts the code plays that the seed lacks")
        self.assertEqual(sorted(set(seeded) - set(played)), [], "seeded prompts no code plays")
        self.assertEqual([row["label"] for row in rows if not row["text"].strip()], [])

    def test_texts_are_windows_1252(self):
        with open(SEED, "rb") as f:
            data = f.read()
        # German letters as single bytes, and no UTF-8 sequence anywhere.
        self.assertIn("drücken Sie die Eins.".encode("cp1252"), data)
        self.assertIsNone(re.search(rb"[\xC2-\xF4][\x80-\xBF]", data))
        data.decode("cp1252")


class WorkFolder(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("VAUN_TEST_TMP") or tempfile.gettempdir()
        os.makedirs(base, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="seed-", dir=base)
        self.addCleanup(shutil.rmtree, self.work, True)


class SeedLoadsIntoSqlite(WorkFolder):
    def test_sqlite_shell_loads_it_beside_the_schema(self):
        # SQLite's own shell, not the host, is the witness that it is plain SQL.
        db = os.path.join(self.work, "shell.db")
        with open(os.path.join(SOURCE, "host", "schema.sql"), "rb") as schema, open(SEED, "rb") as seed:
            script = schema.read() + seed.read()
        r = subprocess.run(["sqlite3", "-bail", db], input=script, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        con = sqlite3.connect(db)
        con.text_factory = bytes
        self.assertEqual(con.execute("SELECT value FROM config WHERE label='answerphone_maxtime'").fetchone(), (b"60",))
        self.assertEqual(con.execute("SELECT text FROM prompts WHERE label='p_bye'").fetchone(),
                         ("Auf Wiederhören.".encode("cp1252"),))


class SeedLoadsIntoTheHost(WorkFolder):
    def dialoghost(self, *args):
        r = subprocess.run([os.path.join(BIN, "dialoghost"), *args], capture_output=True, timeout=55,
                           env=dict(os.environ, TMPDIR=self.work), cwd=self.work)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    def test_a_new_database_file_gets_schema_and_seed(self):
        db = os.path.join(self.work, "vaun.db")
        rc, out, err = self.dialoghost("run", os.path.join(BIN, "ringpost.oxd"), "--db", db, "--seed", SEED,
                                       "--called", "4930123456", "--calling", "4940987654")
        self.assertEqual(rc, 0, out + err)
        # The call-through greets, finds the seed's default row "*" and, as no
        # PIN is set, refuses the unknown caller: the texts come from the seed.
        self.assertIn("Willkommen beim Vermittlungssystem.", out)
        self.assertIn("Ihre Rufnummer ist f", out)
        self.assertNotIn("ringpost.* fehlt", out)
        self.assertEqual(os.stat(db).st_mode & 0o777, 0o600)
        con = sqlite3.connect(db)
        seeded = [row for row in seed_rows() if row[0] == "config"]
        self.assertEqual(con.execute("SELECT COUNT(*) FROM config").fetchone(), (len(seeded),))
        # A second seed of the same database is refused whole: the labels are
        # unique, and the database keeps exactly its rows.
        rc, out, err = self.dialoghost("run", os.path.join(BIN, "ringpost.oxd"), "--db", db, "--seed", SEED)
        self.assertEqual(rc, 1)
        self.assertIn("cannot seed the database " + db + ": " + SEED, err)
        self.assertEqual(con.execute("SELECT COUNT(*) FROM config").fetchone(), (len(seeded),))

    def test_a_scenario_runs_a_mailbox_call_on_the_seed(self):
        scenario = os.path.join(self.work, "mailbox.json")
        with open(scenario, "w") as f:
            f.write("""{
  "clock": {"start": "2027-01-15 10:30:00", "zone": "Europe/Berlin"},
  "profile": {"tts": {"pcm_record": "${RUN}/record/"}},
  "seed": ["INSERT INTO contact (userid, contactid, firstname1, lastname1, phone_int, email, used, visible) VALUES ('u1', 'c1', 'Eva', 'Brandt', '100', 'eva@example.org', 'yes', 'yes');",
           "INSERT INTO answer VALUES ('100', '4711', 'eva@example.org', '', '', '');",
           "UPDATE config SET value = '30' WHERE label = 'answerphone_maxtime';"],
  "calls": [{"module": "%s",
             "record": {"called_number": "100", "calling_number": "04012345"},
             "line": {"say_ms": 1500, "recordings": [{"speech_ms": 1000}], "hangup_at_ms": 90000}}]
}""" % os.path.join(BIN, "answer.oxd"))
        # The caller speaks a second only: too short to be kept, so the run
        # spends no time on converting a message.
        rc, out, err = self.dialoghost("run", scenario, "--seed", SEED)
        self.assertEqual(rc, 0, out + err)
        for text in ("Sie sind verbunden mit dem Anrufbeantworter der Rufnummer", "Zurzeit ist niemand erreichbar.",
                     "Bitte hinterlassen Sie eine Nachricht nach dem Signalton.", "Piep.", "Vielen Dank."):
            self.assertIn(text, out)
        self.assertNotIn("missing in database", out + err)

    def test_an_unreadable_seed_names_itself(self):
        missing = os.path.join(self.work, "nosuch.sql")
        rc, out, err = self.dialoghost("run", os.path.join(BIN, "ringpost.oxd"), "--seed", missing)
        self.assertEqual(rc, 1)
        self.assertIn(missing, err)


class SeedLoadsIntoPostgres(unittest.TestCase):
    """PostgreSQL's own client loads the seed as the README says: the same
    plain SQL, its Windows-1252 texts converted by the server."""

    @classmethod
    def setUpClass(cls):
        cls.server = pgserver.PrivatePostgres()
        cls.server.start()
        cls.addClassCleanup(cls.server.stop)
        cls.work = cls.server.dir

    def psql(self, *args, encoding="UTF8", script=None):
        return subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.work, "-U", "vaun", "-d",
                               "postgres", *args], input=script, capture_output=True,
                              env=dict(os.environ, PGCLIENTENCODING=encoding), timeout=50)

    def test_psql_loads_it_once_whole(self):
        # The tables the seed fills, with the keys the host's schema gives them.
        r = self.psql(script=b'CREATE TABLE config (label text, value text, "desc" text);'
                             b'CREATE UNIQUE INDEX config_label ON config (label);'
                             b'CREATE TABLE prompts (label text, text text);'
                             b'CREATE UNIQUE INDEX prompts_label ON prompts (label);'
                             b'CREATE TABLE ringpost (phone_remote text, phone_last text, exec_callback text,'
                             b' allow_callback text, allow_ext text, allow_mobile text, allow_special text,'
                             b' allow_abroad text);')
        self.assertEqual(r.returncode, 0, r.stderr)
        # As the README loads it: one transaction, stopping at the first error.
        r = self.psql("-1", "-f", SEED, encoding="WIN1252")
        self.assertEqual(r.returncode, 0, r.stderr)
        count = "SELECT COUNT(*) FROM config; SELECT COUNT(*) FROM prompts; SELECT COUNT(*) FROM ringpost;"
        r = self.psql("-At", "-c", count + " SELECT text FROM prompts WHERE label = 'p_bye';")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = seed_rows()
        want = [str(len([row for row in rows if row[0] == table])) for table in ("config", "prompts", "ringpost")]
        self.assertEqual(r.stdout.decode("utf-8").split("\n")[:4], want + ["Auf Wiederhören."])
        # A second load is refused whole and changes nothing.
        r = self.psql("-1", "-f", SEED, encoding="WIN1252")
        self.assertNotEqual(r.returncode, 0)
        r = self.psql("-At", "-c", count)
        self.assertEqual(r.stdout.decode("utf-8").split("\n")[:3], want)


if __name__ == "__main__":
    SOURCE, BIN = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    SEED = os.path.join(SOURCE, "packaging", "vaun-seed.sql")
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
