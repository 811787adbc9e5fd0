#!/usr/bin/env python3
"""Installs a build tree into a staging folder and checks what a server gets:
the layout, that nothing of the tests is installed, the run paths of the
installed objects, and that the installed dialoghost runs an installed module
with the installed sample profile.

usage: install_test.py CMAKE BUILD_DIR [unittest options]
"""
import configparser
import email.utils
import glob
import gzip
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pgserver
import staging

CMAKE = BUILD = None
PREFIX = "/usr"
PROGRAMS = {"dialoghost", "eventview", "soundtake", "voicebake", "docpost", "faxrender"}
MODULES = {"answer.oxd", "ringpost.oxd", "linehook.oxd", "inpage.oxd", "jobline.oxd", "outdial.oxd"}
LIBRARIES = {"libvaunplatform.so", "libsysnote.so", "libvaunspeech.so", "pdf2tiff.dll"}
SCRIPTS = {"vaun-cgi", "install-prefix"}
OTHER_FILES = {"etc/vaun/vaun.oxp", "usr/lib/tmpfiles.d/vaun.conf", "usr/lib/sysusers.d/vaun.conf",
               "usr/share/vaun/vaun-seed.sql", "usr/share/vaun/lighttpd-vaun.conf",
               "etc/lighttpd/conf-available/50-vaun.conf", "usr/share/doc/vaun/copyright",
               "usr/share/doc/vaun/changelog.Debian.gz", "usr/share/doc/vaun/README.md"} | {
               "usr/share/man/man1/%s.1.gz" % p for p in PROGRAMS} | {
               "usr/share/doc/vaun/docs/" + name for name in os.listdir(os.path.join(
                   os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs")) if name.endswith(".md")}


def run_paths(path):
    """The RUNPATH (or RPATH) entries of an ELF file, read by readelf."""
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            return line.split("[", 1)[1].rstrip("]").split(":")
    return []


def needs_platform(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return "[libvaunplatform.so]" in out


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = staging.scratch_folder("install-")
        # The installed objects are checked, never the build tree's.
        staging.install(CMAKE, BUILD, cls.stage, PREFIX)
        cls.bin = os.path.join(cls.stage, PREFIX.lstrip("/"), "bin")
        cls.lib = os.path.join(cls.stage, PREFIX.lstrip("/"), "lib", "vaun")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, ignore_errors=True)

    def test_layout_holds_the_product_only(self):
        self.assertEqual(set(os.listdir(self.bin)), PROGRAMS)
        self.assertEqual(set(os.listdir(self.lib)), MODULES | LIBRARIES | SCRIPTS)
        everything = set()
        for folder, _, files in os.walk(self.stage):
            for f in files:
                everything.add(os.path.relpath(os.path.join(folder, f), self.stage))
        rest = {f for f in everything if not f.startswith(("usr/bin/", "usr/lib/vaun/"))}
        self.assertEqual(rest, OTHER_FILES)

    def test_every_program_has_its_manual_page(self):
        for program in sorted(PROGRAMS):
            page = os.path.join(self.stage, "usr/share/man/man1/%s.1.gz" % program)
            r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
            if r.returncode != 0 and "not found" in r.stderr + r.stdout and not shutil.which("man"):
                self.skipTest("man is not installed")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "", program)
            text = re.sub(".\b", "", r.stdout)
            self.assertRegex(text, program + r"\s+-\s+\w")
            usage = subprocess.run([os.path.join(self.bin, program), "--help"], capture_output=True,
                                   text=True).stdout.split("\n")[0]
            self.assertIn(usage.replace("usage: ", "", 1), text)
            # Its files and environment, with the installed paths; the manual
            # it names is installed; dated as the package (its changelog).
            files = text[text.index("\nFILES\n"):text.index("\nENVIRONMENT\n")]
            for path in ("/etc/vaun/vaun.oxp", "/var/lib/vaun", "/usr/share/vaun/vaun-seed.sql",
                         "/etc/lighttpd/conf-available/50-vaun.conf", "/usr/share/doc/vaun/README.md"):
                self.assertIn(path, files, program)
            environment = text[text.index("\nENVIRONMENT\n"):text.index("\nSEE ALSO\n")]
            for name in ("VAUN_PROFILE", "VAUN_COMMON_APPDATA", "TMPDIR"):
                self.assertIn(name, environment, program)
            self.assertIn("/usr/share/doc/vaun/README.md", text[text.index("\nSEE ALSO\n"):])
            self.assertTrue(os.path.isfile(os.path.join(self.stage, "usr/share/doc/vaun/README.md")))
            with gzip.open(page, "rt") as f:
                header = f.readline()
            with gzip.open(os.path.join(self.stage, "usr/share/doc/vaun/changelog.Debian.gz"), "rt") as f:
                trailer = next(line for line in f if line.startswith(" -- "))
            date = email.utils.parsedate_to_datetime(trailer.split(">", 1)[1].strip())
            self.assertIn('"%s"' % date.strftime("%Y-%m-%d"), header)

    def test_installed_objects_find_the_platform_library(self):
        # A program through ../lib/vaun, a module or library beside itself;
        # no path into the build tree may remain.
        for name in PROGRAMS:
            self.assertEqual(run_paths(os.path.join(self.bin, name)), ["$ORIGIN/../lib/vaun", "$ORIGIN"], name)
        for name in MODULES | LIBRARIES:
            path = os.path.join(self.lib, name)
            paths = run_paths(path)
            self.assertFalse([p for p in paths if BUILD in p], name)
            if needs_platform(path):
                self.assertEqual(paths, ["$ORIGIN"], name)

    def test_no_run_path_searches_the_working_folder(self):
        # Every ELF file of the build tree and of the installation: a run path
        # entry that is empty or relative would be taken from the folder the
        # program runs in, where any user may put a library.
        # Of the build tree, the folders the build puts its programs, modules,
        # test programs and benchmarks in: the other tests write and remove
        # files elsewhere in the tree while this one runs.
        checked = 0
        tops = [os.path.join(BUILD, name) for name in ("bin", "tests", "bench")] + [self.stage]
        for top in tops:
            for folder, _, files in os.walk(top):
                for name in files:
                    path = os.path.join(folder, name)
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    with open(path, "rb") as f:
                        if f.read(4) != b"\x7fELF":
                            continue
                    checked += 1
                    for entry in run_paths(path):
                        with self.subTest(path=os.path.relpath(path, top)):
                            self.assertTrue(entry.startswith(("/", "$ORIGIN")), repr(entry))
        self.assertGreater(checked, len(PROGRAMS) * 2)

    def test_sample_profile_names_the_installed_folders(self):
        profile = configparser.ConfigParser(interpolation=None, comment_prefixes=(";",))
        profile.read(os.path.join(self.stage, "etc/vaun/vaun.oxp"))
        self.assertEqual(profile["tts"]["dll"], PREFIX + "/lib/vaun/libvaunspeech.so")
        self.assertEqual(profile["spool"]["fax.in"], "/var/lib/vaun/spool/fax.in/")
        self.assertEqual(profile["tts"]["pcm_record"], "/var/lib/vaun/record/")
        # The data folders the profile names are the ones tmpfiles.d makes.
        with open(os.path.join(self.stage, "usr/lib/tmpfiles.d/vaun.conf")) as f:
            made = {line.split()[1] for line in f if line.startswith("d ")}
        for section in ("spool", "tts"):
            for key, value in profile[section].items():
                if value.startswith("/var/lib/vaun/"):
                    self.assertIn(value.rstrip("/"), made, key)

    def test_sample_profile_holds_every_key_the_programs_read(self):
        # The keys the code reads by name: the getters with a section and key,
        # the table of virtual paths, and the fax service's own section.
        source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        wanted = set()
        for folder, _, files in os.walk(source):
            if "/build" in folder or "/." in folder:
                continue
            for name in files:
                if not name.endswith(".cpp") or name.endswith("_test.cpp"):
                    continue
                with open(os.path.join(folder, name), errors="replace") as f:
                    text = f.read()
                wanted |= set(re.findall(r'ProfileGet\w+\("(\w+)", "([\w.-]+)"', text))
                wanted |= set(re.findall(r'\{"/[\w.-]+/", "(\w+)", "([\w.-]+)"\}', text))
                if 'kSection = "faxservice"' in text:
                    wanted |= {("faxservice", k) for k in re.findall(r'(?:ProfileGetString\(kSection|ProgramSetting\(|Profile(?:Text|Number)\()'
                                                                      r'(?:, )?"(\w+)"', text)}
        self.assertIn(("faxservice", "soffice"), wanted)
        self.assertIn(("faxservice", "sandbox"), wanted)
        self.assertIn(("main", "print_duplicates"), wanted)
        profile = configparser.ConfigParser(interpolation=None, comment_prefixes=(";",))
        profile.read(os.path.join(self.stage, "etc/vaun/vaun.oxp"))
        missing = sorted("[%s] %s" % k for k in wanted if not profile.has_option(*k))
        self.assertEqual(missing, [])

    def test_web_server_configuration_names_the_installed_paths(self):
        with open(os.path.join(self.stage, "usr/share/vaun/lighttpd-vaun.conf")) as f:
            text = f.read()
        self.assertNotIn("@", text)
        self.assertIn('"/vaun/" => "%s/lib/vaun/vaun-cgi/"' % PREFIX, text)
        self.assertIn('"VAUN_PROFILE" => "/etc/vaun/vaun.oxp"', text)
        self.assertTrue(os.access(os.path.join(self.lib, "vaun-cgi"), os.X_OK))

    def test_a_second_install_keeps_the_operators_profile(self):
        profile = os.path.join(self.stage, "etc/vaun/vaun.oxp")
        with open(profile, "a") as f:
            f.write("; edited by the operator\n")
        staging.install(CMAKE, BUILD, self.stage, PREFIX)
        with open(profile) as f:
            self.assertIn("; edited by the operator", f.read())

    def run_installed(self, *args, env=None):
        # The transcript's texts may be Latin-1 bytes. The process ids are
        # kept for the names of files a driver may leave behind.
        with subprocess.Popen([os.path.join(self.bin, "dialoghost"), *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, errors="replace",
                              env=dict(os.environ, **(env or {}))) as p:
            out, err = p.communicate(timeout=240)
        self.__dict__.setdefault("pids", []).append(p.pid)
        return subprocess.CompletedProcess(p.args, p.returncode, out, err)

    def test_installed_host_shows_an_installed_module(self):
        r = self.run_installed("info", os.path.join(self.lib, "ringpost.oxd"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("name: ORVILEX Ringpost", r.stdout)

    def test_installed_host_runs_a_module_with_the_sample_profile(self):
        work = tempfile.mkdtemp(prefix="run-", dir=os.path.dirname(self.stage))
        self.addCleanup(shutil.rmtree, work, True)
        profile = os.path.join(work, "vaun.oxp")
        shutil.copy(os.path.join(self.stage, "etc/vaun/vaun.oxp"), profile)
        seed = os.path.join(self.stage, "usr/share/vaun/vaun-seed.sql")
        r = self.run_installed("run", os.path.join(self.lib, "answer.oxd"), "--called", "4930123456",
                               "--calling", "4940987654", "--seed", seed,
                               env={"VAUN_PROFILE": profile, "TMPDIR": work})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Start", r.stdout)
        # The settings and prompts come from the installed seed.
        self.assertIn('ODBCGetText(1, "value") = "8"', r.stdout)
        self.assertIn('Say(rec, "Hier ist Ihr Anrufbeantworter.")', r.stdout)
        # The profile is still the documented sample after the module read it.
        with open(profile) as f:
            text = f.read()
        self.assertIn("; Folder that relative folder values below count from", text)

    def test_installed_programs_read_the_installed_profile_and_never_write_it(self):
        # Without VAUN_PROFILE the staged programs take <stage>/etc/vaun/vaun.oxp,
        # as installed ones take /etc/vaun/vaun.oxp; an edit there takes effect.
        work = tempfile.mkdtemp(prefix="run-", dir=os.path.dirname(self.stage))
        self.addCleanup(shutil.rmtree, work, True)
        profile = os.path.join(self.stage, "etc/vaun/vaun.oxp")
        with open(profile) as f:
            shipped = f.read()
        self.addCleanup(staging.write_text, profile, shipped)
        edited = re.sub(r"(?m)^dll=.*$", "dll=" + os.path.join(work, "no-such-adapter.so"), shipped)
        with open(profile, "w") as f:
            f.write(edited)
        env = dict(os.environ, TMPDIR=work, text="Hallo", OXP_FILENAME="p", dest=os.path.join(work, "p.wav"))
        env.pop("VAUN_PROFILE", None)
        r = subprocess.run([os.path.join(self.bin, "voicebake")], capture_output=True, env=env, timeout=50)
        self.assertIn(b"no-such-adapter.so", r.stdout + r.stderr)
        for program, args in (("faxrender", ["render", os.path.join(work, "x.txt"), os.path.join(work, "x.tif")]),
                              ("dialoghost", ["run", os.path.join(self.lib, "answer.oxd")])):
            with open(os.path.join(work, "x.txt"), "w") as f:
                f.write("Hallo\n")
            subprocess.run([os.path.join(self.bin, program), *args], capture_output=True, env=env, timeout=120)
        with open(profile) as f:
            self.assertEqual(f.read(), edited)

    def test_every_install_form_reads_the_profile_it_wrote(self):
        # The README's forms: /usr (the class's installation), `make install`
        # (/usr/local) and `cmake --install ... --prefix /opt/vaun`, each staged;
        # its voicebake takes the adapter its profile names.
        for prefix in ("/usr", "/usr/local", "/opt/vaun"):
            with self.subTest(prefix=prefix):
                stage = self.stage
                if prefix != PREFIX:
                    stage = staging.scratch_folder("install-form-")
                    self.addCleanup(shutil.rmtree, stage, True)
                    staging.install(CMAKE, BUILD, stage, prefix)
                profile = os.path.join(stage, "etc/vaun/vaun.oxp")
                with open(profile) as f:
                    shipped = f.read()
                self.addCleanup(staging.write_text, profile, shipped)
                with open(os.path.join(stage, prefix.lstrip("/"), "lib/vaun/install-prefix")) as f:
                    self.assertEqual(f.read(), prefix + "\n")
                adapter = os.path.join(stage, "no-such-adapter-%s.so" % prefix.strip("/").replace("/", "-"))
                staging.write_text(profile, re.sub(r"(?m)^dll=.*$", "dll=" + adapter, shipped))
                env = dict(os.environ, TMPDIR=stage, text="Hallo", OXP_FILENAME="p", dest=os.path.join(stage, "p.wav"))
                env.pop("VAUN_PROFILE", None)
                r = subprocess.run([os.path.join(stage, prefix.lstrip("/"), "bin", "voicebake")], capture_output=True,
                                   env=env, timeout=50)
                self.assertEqual(r.stdout, ("TTS error: adapter '%s' not found" % adapter).encode())

    def test_a_named_profile_that_does_not_exist_is_an_error_and_is_not_made(self):
        work = tempfile.mkdtemp(prefix="run-", dir=os.path.dirname(self.stage))
        self.addCleanup(shutil.rmtree, work, True)
        typo = os.path.join(work, "typo.oxp")
        cases = (("voicebake", [], {"text": "Hallo", "OXP_FILENAME": "p", "dest": os.path.join(work, "p.wav")}),
                 ("soundtake", [], {"file": typo, "dest": os.path.join(work, "p.wav")}),
                 ("docpost", [], {"file": typo, "dest": os.path.join(work, "p.tif")}),
                 ("faxrender", ["render", typo, os.path.join(work, "x.tif")], {}),
                 ("dialoghost", ["run", os.path.join(self.lib, "answer.oxd")], {}),
                 ("dialoghost", ["info", os.path.join(self.lib, "answer.oxd")], {}))
        # The gateways for prompts answer in their own terms: soundtake with
        # its exit code for a configuration error, voicebake (whose exit code
        # is always 0) with a text.
        codes = {"soundtake": 4, "voicebake": 0}
        for program, args, extra in cases:
            env = dict(os.environ, VAUN_PROFILE=typo, TMPDIR=work, **extra)
            r = subprocess.run([os.path.join(self.bin, program), *args], capture_output=True, text=True,
                               errors="replace", env=env, timeout=50)
            self.assertEqual(r.returncode, codes.get(program, 1), program + ": " + r.stdout + r.stderr)
            self.assertIn("%s: the profile %s does not exist" % (program, typo), r.stderr)
            self.assertFalse(os.path.exists(typo), program)

    @staticmethod
    def readme_rows_section():
        """The README's section "Rows of a working installation"."""
        source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
            return re.search(r"### Rows of a working installation(.*?)\n### ", f.read(), re.S).group(1)

    def readme_rows(self):
        return re.search(r"```sql\n(.*?)```", self.readme_rows_section(), re.S).group(1)

    @staticmethod
    def rows_changed(db):
        """The option that has a run on a PostgreSQL database report its rows
        changed, as the README says (on SQLite they are reported always)."""
        return ["--rows-changed"] if db.startswith("odbc:") else []

    def assert_the_readme_calls_run(self, db, work, env=None):
        """Runs, on the database --db db, a call that leaves a message on the
        README's mailbox, a fax received on its fax number, a fax sent with
        its login and a call-back call, and checks their rows and mails."""
        calls = [
            {"module": "answer.oxd", "record": {"called_number": "100", "calling_number": "04012345"},
             "line": {"say_ms": 1500, "recordings": [{"speech_ms": 6000}], "hangup_at_ms": 90000}},
            {"module": "inpage.oxd", "record": {"called_number": "4930555", "calling_number": "04099", "call_kind": 3,
                                                "line_result": "0x3490"},
             "line": {"hangup_at_ms": 40000}, "fax": {"pages": 2}},
            {"module": "outdial.oxd", "run": "start",
             "request": {"version": 32, "authType": 1, "user": "eva", "pass": "Geheim1", "options": "0x02",
                         "target_id": "0301234", "target_name": "Praxis Kohl", "source_id": "4930555",
                         "email": "eva@example.org", "ip": "127.0.0.1", "data_pages": 1},
             "line": {"fax_sends": [{"result": 1, "duration_ms": 30000, "pages_sent": 1}]}},
        ]
        scenario = os.path.join(work, "calls.json")
        with open(scenario, "w") as f:
            json.dump({"name": "rows of the README", "module_folder": self.lib, "clock": {"start": "2027-01-15 09:30:00", "zone": "Europe/Berlin"},
                       "profile": {"spool": {"fax.in": "${RUN}/fax.in/", "fax.out": "${RUN}/fax.out/"},
                                   "tts": {"pcm_record": "${RUN}/record/"}},
                       "calls": calls}, f)
        r = self.run_installed("run", scenario, "--db", db, *self.rows_changed(db),
                               env=dict({"TMPDIR": work}, **(env or {})))
        out = r.stdout
        self.assertEqual(r.returncode, 0, out + r.stderr)
        self.assertRegex(out, r'\+ logfile: userid="u-eva".*result="Anrufbeantworter"')
        rows_changed = out[out.rfind("== rows changed"):]
        self.assertRegex(rows_changed, r'\+ faxsend: ', rows_changed)
        mails = re.findall(r'to "eva@example.org", subject "([^"]*)"', out)
        self.assertTrue(any(m.startswith("Anruf in Abwesenheit") for m in mails), mails)
        self.assertTrue(any(m.startswith("Fax empfangen") for m in mails), mails)
        self.assert_the_readme_callback_runs(db, work, env)
        return out

    def assert_the_readme_callback_runs(self, db, work, env=None):
        """Runs the README's call-back scenario as written (its modules
        taken from the staged installation) on the database --db db: key 2
        switches call-back on, the next call is declined, called back and
        connected to the target."""
        blocks = re.findall(r"```json\n(.*?)```", self.readme_rows_section(), re.S)
        scenario = json.loads(next(b for b in blocks if '"a call-back"' in b))
        scenario["module_folder"] = self.lib
        path = os.path.join(work, "callback.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        r = self.run_installed("run", path, "--db", db, *self.rows_changed(db),
                               env=dict({"TMPDIR": work}, **(env or {})))
        out = r.stdout
        self.assertEqual(r.returncode, 0, out + r.stderr)
        first, second = out.split("\n== call 2: ")[0], out.split("\n== call 2: ")[1]
        self.assertIn("StartRequest = 0", first)
        self.assertIn("ODBCExec(rec, \"UPDATE ringpost SET exec_callback='1' WHERE phone_remote='01701234567'\") = 1",
                      first)
        # Declined, called back, then connected, in this order.
        steps = ["StartRequest = 2", 'MakeCall(rec, 0, "01701234567", 0) = 1', 'ConnectCall(rec, "0301234", 0, 20) = 1']
        at = [second.find(step) for step in steps]
        self.assertTrue(all(a >= 0 for a in at) and at == sorted(at), second)
        rows_changed = out[out.rfind("== rows changed"):]
        self.assertIn('+ ringpost: phone_remote="01701234567", phone_last="0301234", exec_callback="1"', rows_changed)
        self.assertRegex(rows_changed, r'\+ logfile: .*phone_remote="01701234567", phone_local="0301234", .*'
                                       r'result="Ringpost \(ausgehend\)"')
        self.assertRegex(rows_changed, r'\+ logfile: .*phone_remote="01701234567", phone_local="", .*'
                                       r'result="Ringpost \(eingehend\)"')

    def test_the_readme_rows_answer_a_call_receive_and_send_a_fax(self):
        work = tempfile.mkdtemp(prefix="rows-", dir=os.path.dirname(self.stage))
        self.addCleanup(shutil.rmtree, work, True)
        db = os.path.join(work, "vaun.db")
        seed = os.path.join(self.stage, "usr/share/vaun/vaun-seed.sql")
        r = self.run_installed("run", os.path.join(self.lib, "ringpost.oxd"), "--db", db, "--seed", seed,
                               "--called", "4930123456", "--calling", "4940987654", env={"TMPDIR": work})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The operator's rows, loaded by SQLite's own shell as the README does.
        subprocess.run(["sqlite3", db], input=self.readme_rows(), text=True, check=True)
        self.assert_the_readme_calls_run(db, work)

    def installed_profile_with_the_readme_rows(self, prefix):
        """The staged installation's own profile (restored at the end) with
        its data folder in a new scratch folder, the folders of the spools
        and recordings made, and a database there with the seed and the
        README's rows, loaded as the README loads them. (work, data, db)."""
        work = tempfile.mkdtemp(prefix=prefix, dir=os.path.dirname(self.stage))
        self.addCleanup(shutil.rmtree, work, True)
        data = os.path.join(work, "data")
        profile = os.path.join(self.stage, "etc/vaun/vaun.oxp")
        with open(profile) as f:
            shipped = f.read()
        self.addCleanup(staging.write_text, profile, shipped)
        staging.write_text(profile, shipped.replace("/var/lib/vaun", data))
        for folder in ("record", "spool/fax.in", "spool/fax.out"):
            os.makedirs(os.path.join(data, folder))
        db = os.path.join(data, "vaun.db")
        seed = os.path.join(self.stage, "usr/share/vaun/vaun-seed.sql")
        r = self.run_installed("run", os.path.join(self.lib, "ringpost.oxd"), "--db", db, "--seed", seed,
                               env={"TMPDIR": work})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        subprocess.run(["sqlite3", db], input=self.readme_rows(), text=True, check=True)
        return work, data, db

    def test_the_readme_calls_run_as_written_on_the_installed_profile(self):
        # The README's scenario and command on the staged installation's own
        # profile (no VAUN_PROFILE), its data folder moved into a scratch
        # folder: the message is kept where the profile's /record/ is, so
        # its owner hears it in a later call, and the faxes lie in the spools.
        work, data, db = self.installed_profile_with_the_readme_rows("calls-")
        env = {"TMPDIR": work}
        section = self.readme_rows_section()
        staging.write_text(os.path.join(work, "calls.json"), re.search(r"```json\n(.*?)```", section, re.S).group(1))
        command = re.search(r"\n    (runuser -u vaun -- dialoghost run calls\.json [^\n]*)", section).group(1)
        args = shlex.split(command.replace("/var/lib/vaun", data))
        self.assertEqual(args[:4], ["runuser", "-u", "vaun", "--"])
        self.assertNotIn("VAUN_PROFILE", os.environ)
        # The sanitizers' dlopen hides the host's RUNPATH from the loader, which
        # finds the modules of a bare name through it in a release build.
        env["LD_LIBRARY_PATH"] = self.lib
        r = subprocess.run([os.path.join(self.bin, args[4]), *args[5:]], cwd=work, capture_output=True, text=True,
                           errors="replace", timeout=240, env=dict(os.environ, **env))
        out = r.stdout
        self.assertEqual(r.returncode, 0, out + r.stderr)
        rows_changed = out[out.rfind("== rows changed"):]
        self.assertRegex(rows_changed, r'\+ logfile: userid="u-eva".*result="Anrufbeantworter"')
        self.assertRegex(rows_changed, r'\+ logfile: userid="u-eva".*result="Faxempfang \(2 Seiten\)"')
        self.assertRegex(rows_changed, r'\+ faxsend: userid="u-eva"')
        mails = re.findall(r'to "eva@example.org", subject "([^"]*)"', out)
        self.assertEqual([m.split(" ")[0] for m in mails], ["Anruf", "Fax", "Fax"], mails)
        self.assertTrue(glob.glob(os.path.join(data, "record", "*_100_*.wav")), os.listdir(os.path.join(data, "record")))
        self.assertTrue(glob.glob(os.path.join(data, "spool", "fax.in", "fax_*.tif")))
        self.assertTrue(glob.glob(os.path.join(data, "spool", "fax.out", "fax_*.tif")))

    def test_the_readme_queue_command_sends_a_job_that_met_a_busy_line(self):
        # The README's timer command for the send queue, on the staged
        # installation's own profile (its data folder in a scratch folder): a
        # stored job whose first try met a busy line goes out at the next
        # pass, and the pass after that sends nothing.
        work, data, db = self.installed_profile_with_the_readme_rows("queue-")
        env = {"TMPDIR": work}
        scenario = os.path.join(work, "store.json")
        with open(scenario, "w") as f:
            json.dump({"module_folder": self.lib, "clock": "real", "calls": [
                {"module": "outdial.oxd", "run": "start",
                 "request": {"version": 32, "authType": 1, "user": "eva", "pass": "Geheim1", "options": "0x20",
                             "guid": "job-1", "RepeatMax": 3, "RepeatAfter": 10, "target_id": "0301234",
                             "source_id": "4930555", "data_pages": 1}}]}, f)
        r = self.run_installed("run", scenario, "--db", db, env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The first try met a busy line; its next try is due now.
        subprocess.run(["sqlite3", db, "UPDATE faxqueue SET status = 602, repeat_count = 1, "
                                       "nexttry = '2020-01-01 00:00:00'"], check=True)

        with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md"),
                  encoding="utf-8") as f:
            section = re.search(r"### The send queue on an installed system(.*?)\n### ", f.read(), re.S).group(1)
        line = re.search(r"\n    (\* \* \* \* \* vaun [^\n]*)", section).group(1)
        args = shlex.split(line)[6:]
        self.assertEqual(args[0], "/usr/bin/dialoghost")
        args = [a.replace("/var/lib/vaun", data).replace("/usr/lib/vaun", self.lib) for a in args
                if not re.match(r"[0-9]*>", a)]
        # The sanitizers' dlopen hides the host's RUNPATH from the loader, which
        # finds outdial.oxd, the module of the jobs, through it in a release build.
        env["LD_LIBRARY_PATH"] = self.lib
        sends, out = [], ""
        for _ in range(2):
            r = self.run_installed(*args[1:], env=env)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            sends.append(r.stdout.count("SendFax("))
            out += r.stdout + r.stderr
        self.assertEqual(sends, [1, 0], out)
        rows = subprocess.run(["sqlite3", db, "SELECT status, repeat_count FROM faxqueue; "
                                              "SELECT count(*) FROM faxsend"], capture_output=True, text=True)
        self.assertEqual(rows.stdout.split(), ["200|268435458", "1"], rows.stderr)

    def test_the_readme_rows_answer_a_call_receive_and_send_a_fax_on_postgres(self):
        # A database on a private PostgreSQL server, made as the README makes
        # it, reached through a DSN in an odbc.ini of mode 0600 (the service
        # user's ~/.odbc.ini; here the file ODBCINI names, for the driver
        # manager reads the home of the password database).
        driver = pgserver.PrivatePostgres.odbc_driver()
        if not driver:
            self.skipTest("the 32-bit PostgreSQL ODBC driver (psqlodbca.so) is not installed")
        server = pgserver.PrivatePostgres()
        server.start()
        self.addCleanup(server.stop)
        r = subprocess.run(server.client("createdb") + ["-E", "SQL_ASCII", "-T", "template0", "--locale=C", "-O", "vaun",
                                                        "vaun"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        work = tempfile.mkdtemp(prefix="rows-pg-", dir=os.path.dirname(self.stage))
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, ".odbc.ini"), "w") as f:
            f.write("[vaun]\nDriver = %s\nServername = %s\nPort = 5432\nDatabase = vaun\nUsername = vaun\n"
                    % (driver, server.dir))
        os.chmod(os.path.join(work, ".odbc.ini"), 0o600)
        env = {"ODBCINI": os.path.join(work, ".odbc.ini")}
        # The driver leaves no log of the hosts' in the machine's /tmp
        # (psqlodbc_<program>_<user><pid>.log).
        # (A file of an earlier run whose process had the same number is older.)
        started = time.time() - 1
        self.addCleanup(lambda: self.assertEqual(
            [f for pid in self.pids for f in glob.glob("/tmp/psqlodbc_dialoghost_*%d.log" % pid)
             if os.path.getmtime(f) >= started], []))
        # The first host makes the schema; then the seed and the rows, by
        # PostgreSQL's own client, as the README loads them.
        r = self.run_installed("run", os.path.join(self.lib, "ringpost.oxd"), "--db", "odbc:DSN=vaun",
                               "--called", "4930123456", "--calling", "4940987654", env=dict(env, TMPDIR=work))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        psql = server.client("psql") + ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", "vaun"]
        seed = os.path.join(self.stage, "usr/share/vaun/vaun-seed.sql")
        r = subprocess.run(psql + ["-1", "-f", seed], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, PGCLIENTENCODING="WIN1252"))
        self.assertEqual(r.returncode, 0, r.stderr)
        # The README's psql line, as the service user (its role, vaun); the
        # private server's client stands in for the user and the socket.
        command = re.search(r"\n    (runuser -u vaun -- psql [^\n#]*?)\s*# PostgreSQL", self.readme_rows_section()).group(1)
        args = shlex.split(command)
        self.assertEqual(args[:5], ["runuser", "-u", "vaun", "--", "psql"])
        self.assertEqual(args[-2:], ["<", "rows.sql"])
        r = subprocess.run(server.client("psql") + ["-X", "-q"] + args[5:-2], input=self.readme_rows(),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assert_the_readme_calls_run("odbc:DSN=vaun", work, env)
        # The rows the calls wrote, read by psql: Eva's message and her sent fax.
        r = subprocess.run(psql + ["-At", "-c", "SELECT COUNT(*) FROM logfile WHERE userid = 'u-eva';"
                                   " SELECT COUNT(*) FROM faxsend;"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        journal, sent = (int(n) for n in r.stdout.split())
        self.assertGreaterEqual(journal, 1)
        self.assertEqual(sent, 1)


if __name__ == "__main__":
    CMAKE, BUILD = sys.argv[1], os.path.realpath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
