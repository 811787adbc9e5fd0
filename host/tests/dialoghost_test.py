#!/usr/bin/env python3
"""dialoghost as an operator runs it: a module named without a folder is
taken from the working folder first, then from where the program looks for
it otherwise; the transcript on standard output is UTF-8.

Environment: VAUN_BIN (the build's bin folder), VAUN_TESTS (its tests folder, with the test
module hosttest.oxd), VAUN_TEST_TMP (scratch space).
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("VAUN_BIN", "build/bin")
TESTS = os.environ.get("VAUN_TESTS", "build/tests")
SCRATCH_ROOT = os.environ.get("VAUN_TEST_TMP", tempfile.gettempdir())


def dialoghost(args, cwd):
    return subprocess.run([os.path.join(BIN, "dialoghost"), *args], cwd=cwd, capture_output=True, timeout=60,
                          env=dict(os.environ, TMPDIR=cwd))


class DialoghostTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dialoghost-", dir=SCRATCH_ROOT)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def folder(self, name, modules=()):
        """A folder holding copies of built modules: {name in the folder: built module}."""
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        for target, source in dict(modules).items():
            built = os.path.join(TESTS if source == "hosttest.oxd" else BIN, source)
            shutil.copy(built, os.path.join(path, target))
        return path

    def test_info_takes_the_working_folder_first(self):
        # answer's module under ringpost's name: the one in the working folder
        # wins over the ringpost.oxd beside dialoghost.
        work = self.folder("work", {"ringpost.oxd": "answer.oxd", "mine.oxd": "hosttest.oxd"})
        elsewhere = self.folder("elsewhere")
        r = dialoghost(["info", "ringpost.oxd"], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertEqual(lines[0], os.path.join(work, "ringpost.oxd"))
        self.assertNotIn("Ringpost", lines[1])
        # Without one in the working folder, the module beside dialoghost.
        r = dialoghost(["info", "ringpost.oxd"], elsewhere)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode().splitlines()[0], os.path.join(os.path.realpath(BIN), "ringpost.oxd"))
        self.assertIn("Ringpost", r.stdout.decode())
        # A module that is nowhere is an error that names it.
        r = dialoghost(["info", "mine.oxd"], elsewhere)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"dialoghost: cannot load mine.oxd", r.stderr)
        # A name with a folder is taken as it stands.
        r = dialoghost(["info", "./mine.oxd"], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode().splitlines()[0], "./mine.oxd")

    def test_run_and_scenarios_take_the_working_folder_first(self):
        work = self.folder("work", {"mine.oxd": "hosttest.oxd"})
        modules = self.folder("modules", {"mine.oxd": "hosttest.oxd"})
        r = dialoghost(["run", "mine.oxd", "--called", "100"], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"CheckInterface(rec, 25, 2392) = 1", r.stdout)
        scenarios = self.folder("scenarios")
        plain = os.path.join(scenarios, "plain.json")
        with open(plain, "w") as f:
            json.dump({"calls": [{"module": "mine.oxd", "run": "startrequest"}]}, f)
        r = dialoghost(["run", plain], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(("== call 1: %s/mine.oxd (startrequest)" % work).encode(), r.stdout)
        # A scenario's own module folder names where its modules are.
        named = os.path.join(scenarios, "named.json")
        with open(named, "w") as f:
            json.dump({"module_folder": modules, "calls": [{"module": "mine.oxd", "run": "startrequest"}]}, f)
        r = dialoghost(["run", named], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(("== call 1: %s/mine.oxd (startrequest)" % modules).encode(), r.stdout)

    def test_transcript_is_utf8(self):
        work = self.folder("work", {"hosttest.oxd": "hosttest.oxd"})
        scenario = os.path.join(work, "umlaut.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"seed": ["INSERT INTO config (label, value) VALUES ('greeting', 'Grüß Gott, Jörg');"],
                       "calls": [{"module": "hosttest.oxd", "record": {"called_number": "100", "calling_number": "0401"},
                                  "line": {"recordings": [{"speech_ms": 1000}]}}]},
                      f, ensure_ascii=False)
        r = dialoghost(["run", scenario], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stdout.decode("utf-8", errors="strict")
        self.assertIn('Say(rec, "Grüß Gott, Jörg") = 1\n', text)
        self.assertIn('subject "Neue Nachricht für Eva"', text)
        # A plain module run writes its transcript the same way.
        r = dialoghost(["run", "hosttest.oxd", "--called", "100"], work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('"Neue Nachricht für Eva"', r.stdout.decode("utf-8", errors="strict"))


if __name__ == "__main__":
    unittest.main()
