#!/usr/bin/env python3
"""The README's examples run as written: the scenario it shows and the
module run on the seed, from the top of the source tree, with this build's
programs in place of build/demo/bin. The mails are read by Python's email
parser.

usage: readme_test.py SOURCE_DIR BIN_DIR [unittest options]
"""
import email
import email.policy
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = BIN = None


class ReadmeExamples(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            self.readme = f.read()
        base = os.environ.get("VAUN_TEST_TMP") or tempfile.gettempdir()
        self.work = tempfile.mkdtemp(prefix="readme-", dir=base)
        self.addCleanup(shutil.rmtree, self.work, True)

    def run_as_written(self, command):
        """A command of the README (its lines joined), with this build's bin folder."""
        args = shlex.split(command.replace("\\\n", " "))
        args = [a.replace("build/demo/bin", BIN) for a in args]
        env = dict(os.environ, TMPDIR=self.work)
        return subprocess.run(args, cwd=SOURCE, capture_output=True, timeout=120, env=env)

    def test_the_scenario_shown_is_the_file_and_leaves_a_row_and_a_mail(self):
        block = re.search(r"The scenario `host/scenarios/demo.json`.*?```json\n(.*?)```", self.readme, re.S).group(1)
        with open(os.path.join(SOURCE, "host/scenarios/demo.json"), encoding="utf-8") as f:
            self.assertEqual(json.loads(block), json.load(f))
        r = self.run_as_written("build/demo/bin/dialoghost run host/scenarios/demo.json --keep")
        out = r.stdout.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, out + r.stderr.decode(errors="replace"))
        self.assertNotIn("missing in database", out + r.stderr.decode(errors="replace"))
        self.assertRegex(out, r'\+ logfile: userid="u1".*result="Anrufbeantworter"')
        mails = glob.glob(os.path.join(self.work, "dialoghost.*", "mail", "*.eml"))
        self.assertEqual(len(mails), 1, out)
        with open(mails[0], "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        self.assertEqual(message["To"], "eva@example.org")
        text = message.get_body(("plain",)).get_content()
        # The sentence and the date stand apart, as in the HTML part.
        self.assertIn("hat eine Sprachnachricht entgegengenommen.\n\nDatum/Uhrzeit:\n", text)

    def test_a_module_on_the_seed_speaks_its_prompts_and_journals_the_refusal(self):
        command = re.search(r"\n    (build/demo/bin/dialoghost run build/demo/bin/ringpost\.oxd --seed "
                            r"packaging/vaun-seed\.sql \\\n[^\n]*)", self.readme).group(1)
        r = self.run_as_written(command)
        out = r.stdout.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, out)
        self.assertIn("Willkommen beim Vermittlungssystem.", out)
        self.assertIn("Anrufende Nummer unbekannt", out)
        self.assertNotIn("ringpost.* fehlt", out)
        self.assertNotIn("missing in database", out + r.stderr.decode(errors="replace"))


if __name__ == "__main__":
    SOURCE, BIN = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
