"""Loaded by every Python program the tests start (vaun_test_env puts this
folder on PYTHONPATH). A unittest program all of whose tests passed or were
skipped, at least one of them skipped, ends with exit code 77, which CTest
reports as skipped (the tests' SKIP_RETURN_CODE) instead of passed; a
failure still ends with 1."""
import sys
import unittest

SKIPPED_EXIT_CODE = 77
_run_tests = unittest.TestProgram.runTests


def _run_tests_telling_skips(self):
    wanted_exit = self.exit
    self.exit = False
    _run_tests(self)
    if wanted_exit:
        if not self.result.wasSuccessful():
            sys.exit(1)
        sys.exit(SKIPPED_EXIT_CODE if self.result.skipped else 0)


unittest.TestProgram.runTests = _run_tests_telling_skips
