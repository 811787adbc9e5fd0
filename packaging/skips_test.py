#!/usr/bin/env python3
"""A Python test that skips cases is reported by CTest as skipped, not as
passed: the unittest hook of the tests' environment (PYTHONPATH, see
testsupport/python/sitecustomize.py) ends such a program with 77, and every
Python test of the tree has that SKIP_RETURN_CODE.

usage: skips_test.py CTEST BUILD_DIR [unittest options]
"""
import json
import os
import subprocess
import sys
import unittest

CTEST = BUILD = None
PROGRAM = """
import unittest
class T(unittest.TestCase):
    def test_a(self):
        %s
    def test_b(self):
        %s
unittest.main()
"""


class SkipsTest(unittest.TestCase):
    def test_exit_code_of_a_unittest_program(self):
        cases = [
            (("pass", "pass"), 0),
            (("pass", "self.skipTest('LibreOffice is not installed')"), 77),
            (("self.fail('broken')", "self.skipTest('LibreOffice is not installed')"), 1),
            (("self.fail('broken')", "pass"), 1),
        ]
        for bodies, code in cases:
            with self.subTest(bodies=bodies):
                r = subprocess.run([sys.executable, "-c", PROGRAM % bodies], capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, code, r.stderr)

    def test_every_python_test_reports_a_skip(self):
        r = subprocess.run([CTEST, "--show-only=json-v1"], cwd=BUILD, capture_output=True, text=True, timeout=120,
                           check=True)
        python_tests = []
        for test in json.loads(r.stdout)["tests"]:
            command = test.get("command") or []
            if not any(os.path.basename(part).startswith("python") for part in command[:1]):
                continue
            python_tests.append(test["name"])
            properties = {p["name"]: p["value"] for p in test.get("properties", [])}
            with self.subTest(test=test["name"]):
                self.assertEqual(properties.get("SKIP_RETURN_CODE"), 77)
                self.assertIn("PYTHONPATH=" + os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
                              + "/testsupport/python", properties.get("ENVIRONMENT", []))
        self.assertIn("packaging.seed", python_tests)


if __name__ == "__main__":
    CTEST, BUILD = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
