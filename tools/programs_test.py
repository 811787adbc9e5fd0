#!/usr/bin/env python3
"""The command line of every program of the product: --help and --version
answer on standard output with exit code 0, a wrong argument is named on
standard error with a usage hint and exit code 2, and the web gateway
programs look only at their first argument.

Environment: VAUN_BIN (the build's bin folder), VAUN_VERSION (the project's
version as CMake has it).
"""
import os
import subprocess
import unittest

BIN = os.environ.get("VAUN_BIN", "build/bin")
VERSION = os.environ.get("VAUN_VERSION", "")

PROGRAMS = ["dialoghost", "eventview", "faxrender", "soundtake", "voicebake", "docpost"]
GATEWAYS = ["soundtake", "voicebake", "docpost"]

# Wrong arguments of the programs that take options: (arguments, what the
# message on standard error says).
WRONG = {
    "dialoghost": [
        ([], "missing command (info or run)"),
        (["--bogus"], "unknown option '--bogus'"),
        (["walk", "x.oxd"], "unknown command 'walk'"),
        (["info"], "info needs a module file"),
        (["run"], "run needs a module or scenario file"),
        (["info", "a.oxd", "b.oxd"], "extra operand 'b.oxd'"),
        (["run", "a.oxd", "b.oxd"], "extra operand 'b.oxd'"),
        (["run", "a.oxd", "--bogus", "1"], "unknown option '--bogus'"),
        (["run", "a.oxd", "--called"], "--called needs a value"),
        (["run", "a.json", "--dialog", "D"], "--dialog is for a module, not for a scenario"),
        (["run", "a.oxd", "--rows-changed"], "--rows-changed is for a scenario, not for a module"),
    ],
    "eventview": [
        (["--lang", "fr"], "--lang takes de or en, not 'fr'"),
        (["--last", "-1"], "--last takes a number of 0 or more, not '-1'"),
        (["--last", "99999999999999999999"], "--last takes a number of 0 or more"),
        (["--store"], "--store needs a value"),
        (["--store", ""], "--store needs a file"),
        (["stray"], "extra operand 'stray'"),
        (["--bogus", "x"], "unknown option '--bogus'"),
    ],
    "faxrender": [
        ([], "missing command (submit or render)"),
        (["print", "a", "b"], "unknown command 'print'"),
        (["-x"], "unknown option '-x'"),
        (["render", "a"], "render needs a document and a target path"),
        (["submit", "a", "b", "c"], "extra operand 'c'"),
    ],
}


def run(name, args, env=None):
    """Runs a program with standard input a pipe that stays open: a program
    that read it before answering would hang until the time-out."""
    read_end, write_end = os.pipe()
    try:
        return subprocess.run([os.path.join(BIN, name), *args], stdin=read_end, capture_output=True, timeout=60,
                              env=env if env is not None else os.environ)
    finally:
        os.close(read_end)
        os.close(write_end)


def without_request(env):
    """The test environment without any of the gateways' parameters."""
    return {k: v for k, v in env.items() if k not in ("file", "dest", "text", "OXP_FILENAME", "redir", "query_string")}


class CommandLineTest(unittest.TestCase):
    def test_help(self):
        for name in PROGRAMS:
            with self.subTest(name):
                r = run(name, ["--help"])
                self.assertEqual(r.returncode, 0, r.stderr)
                out = r.stdout.decode()
                self.assertTrue(out.startswith("usage: %s " % name), out)
                self.assertGreater(len(out.splitlines()), 3, out)
                self.assertEqual(r.stderr, b"")

    def test_version(self):
        self.assertRegex(VERSION, r"^\d+\.\d+")
        for name in PROGRAMS:
            with self.subTest(name):
                r = run(name, ["--version"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.decode(), "%s (vaun) %s\n" % (name, VERSION))
                self.assertEqual(r.stderr, b"")

    def test_help_where_an_option_may_stand(self):
        for name, args in [("dialoghost", ["run", "--help"]), ("dialoghost", ["run", "a.oxd", "--keep", "--version"]),
                           ("eventview", ["--lang", "de", "--help"])]:
            with self.subTest(args=args):
                r = run(name, args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.decode().startswith(("usage: %s " % name, "%s (vaun)" % name)))

    def test_wrong_arguments(self):
        for name, cases in WRONG.items():
            for args, fault in cases:
                with self.subTest(name=name, args=args):
                    r = run(name, args)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    err = r.stderr.decode()
                    self.assertTrue(err.startswith("%s: %s" % (name, fault)), err)
                    self.assertIn("\nusage: %s " % name, err)
                    self.assertIn("Try '%s --help'" % name, err)
                    self.assertEqual(r.stdout, b"")


class GatewayFirstArgumentTest(unittest.TestCase):
    """Arguments the web server passes (a query's words) are no options: the
    request is answered from the environment as without them."""

    def test_only_the_first_argument_is_an_option(self):
        env = without_request(os.environ)
        expected = {
            "soundtake": (1, b"Systemfehler: Parameter 'file' fehlt\n"),
            "voicebake": (0, b"Parameter 'text' fehlt"),
            "docpost": (0, b"status: 500 Internal Server Error\r\n"),
        }
        for name in GATEWAYS:
            code, answer = expected[name]
            for args in (["x", "--help"], ["--bogus"], ["query", "--version"], ["-h"]):
                with self.subTest(name=name, args=args):
                    # Standard input closed: a gateway reads it before answering.
                    r = subprocess.run([os.path.join(BIN, name), *args], stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=60, env=env)
                    self.assertEqual(r.returncode, code, r.stderr)
                    self.assertTrue(r.stdout.startswith(answer), r.stdout)

    def test_first_argument_help_answers_without_a_request(self):
        env = dict(without_request(os.environ), file="/nonexistent/upload.wav", dest="/nonexistent/x.wav")
        r = run("soundtake", ["--help", "extra"], env)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The request would have failed with exit code 3.
        self.assertTrue(r.stdout.startswith(b"usage: soundtake "), r.stdout)


if __name__ == "__main__":
    unittest.main()
