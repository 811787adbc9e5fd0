#!/usr/bin/env python3
"""The web gateways behind a real lighttpd: the shipped configuration
(lighttpd-vaun.conf.in, the file the README shows) with this build's paths,
a server on 127.0.0.1 on a free port, and HTTP requests to voicebake,
soundtake and docpost through vaun-cgi. The prompts are read back by soxi,
the fax pages by tiffinfo and pdfinfo. The server is stopped at the end, also
when a test fails.

Environment: VAUN_BIN (the build's bin folder), VAUN_TEST_TMP (scratch space)
and the folders of the test environment, passed on to the gateways.
"""
import grp
import io
import math
import os
import pwd
import secrets
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import uuid
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
BIN = os.environ.get("VAUN_BIN", "build/bin")
SCRATCH_ROOT = os.environ.get("VAUN_TEST_TMP", tempfile.gettempdir())
# What the sanitizers of a test build are told; the gateways' folders are the
# shipped configuration's (their data folder, with their log and event store)
# and the web server's (home, temporary and lock folders), all in the test's folder.
PASSED = ("ASAN_OPTIONS", "UBSAN_OPTIONS")
# A client of the gateways as another user: reads the key from the profile
# (as the front end does) where it may, and posts an upload to soundtake.
# argv: port, profile, dest; the upload on standard input. Prints the status.
CLIENT = r"""
import re, sys, urllib.error, urllib.request
port, profile, dest = sys.argv[1:4]
try:
    key = re.search(r"(?m)^gateway_key=(.*)$", open(profile).read()).group(1)
except OSError:
    key = None
boundary = "b0undary"
body = ("--%s\r\nContent-Disposition: form-data; name=\"dest\"\r\n\r\n%s\r\n"
        "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\n"
        % (boundary, dest, boundary)).encode() + sys.stdin.buffer.read() + ("\r\n--%s--\r\n" % boundary).encode()
req = urllib.request.Request("http://127.0.0.1:%s/vaun/soundtake" % port, data=body)
req.add_header("Content-Type", "multipart/form-data; boundary=" + boundary)
if key:
    req.add_header("X-Vaun-Key", key)
try:
    print(urllib.request.urlopen(req, timeout=120).status)
except urllib.error.HTTPError as e:
    print(e.code)
"""


def fill(template, cgi, profile, data_dir):
    return (template.replace("@VAUN_CGI@", cgi).replace("@VAUN_PROFILE_FILE@", profile)
            .replace("@VAUN_DATA_DIR@", data_dir))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def multipart(fields, files):
    """A multipart/form-data body: fields name -> text, files name -> (file name, bytes)."""
    boundary = uuid.uuid4().hex
    body = b""
    for name, value in fields.items():
        body += (b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                 % (boundary.encode(), name.encode(), value.encode()))
    for name, (filename, data) in files.items():
        body += (b"--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                 b"Content-Type: application/octet-stream\r\n\r\n" % (boundary.encode(), name.encode(),
                                                                      filename.encode()))
        body += data + b"\r\n"
    body += b"--%s--\r\n" % boundary.encode()
    return body, "multipart/form-data; boundary=" + boundary


def sine_wav(rate, seconds, channels=2):
    """A 16-bit PCM WAV: a quarter second of silence, a 440 Hz tone, silence."""
    frames = bytearray()
    for i in range(int(rate * seconds)):
        t = i / rate
        v = int(12000 * math.sin(2 * math.pi * 440 * t)) if 0.25 <= t < seconds - 0.25 else 0
        frames += struct.pack("<h", v) * channels
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))
    return out.getvalue()


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kw):
        return None


class LighttpdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        lighttpd = shutil.which("lighttpd") or ("/usr/sbin/lighttpd" if os.path.exists("/usr/sbin/lighttpd")
                                                 else None)
        if not lighttpd:
            raise unittest.SkipTest("lighttpd is not installed (scripts/install-deps installs it)")
        os.makedirs(SCRATCH_ROOT, exist_ok=True)
        cls.dir = tempfile.mkdtemp(prefix="lighttpd-", dir=SCRATCH_ROOT)
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        # The gateways run as the web server's user, as Debian's lighttpd runs
        # them: started as root, the server drops to www-data. The folders are
        # given as the package gives them (vaun.tmpfiles.in), with this
        # machine's www-data group standing for vaun-web and root for the
        # service user; run as another user, that user stands for both.
        cls.user = None
        if os.geteuid() == 0:
            try:
                cls.user = pwd.getpwnam("www-data")
            except KeyError:
                raise unittest.SkipTest("lighttpd runs as root here and there is no user www-data to run it as")
        web_uid, web_gid = (cls.user.pw_uid, cls.user.pw_gid) if cls.user else (os.getuid(), os.getgid())
        service_uid = 0 if cls.user else os.getuid()
        cls.web_uid, cls.web_gid = web_uid, web_gid
        os.chmod(cls.dir, 0o755)
        cls.data = os.path.join(cls.dir, "data")
        cls.profile = profile = os.path.join(cls.dir, "vaun.oxp")
        cls.key = secrets.token_hex(32)
        with open(profile, "w") as f:
            f.write("[main]\n[tts]\ndll=%s\n[http]\ngateway_key=%s\n"
                    % (os.path.abspath(os.path.join(BIN, "libvaunspeech.so")), cls.key))
        # The data folder and the profile, with the package's modes and groups.
        with open(os.path.join(HERE, "vaun.tmpfiles.in")) as f:
            for line in f:
                parts = line.split()
                if len(parts) < 5 or parts[0] not in ("d", "z"):
                    continue
                path = parts[1].replace("@VAUN_DATA_DIR@", cls.data).replace("@VAUN_PROFILE_FILE@", profile)
                if parts[0] == "d":
                    os.makedirs(path, exist_ok=True)
                os.chown(path, service_uid, web_gid if parts[4] == "vaun-web" else os.getgid())
                os.chmod(path, int(parts[2], 8))
        cls.prompts = os.path.join(cls.data, "prompts")
        cls.uploads = os.path.join(cls.data, "upload")
        cls.gateway_log = os.path.join(cls.data, "web", "ORVILEX", "log")
        # The web server's own folders: its documents, its uploads' and the
        # gateways' temporary folder, its home, its lock files and its logs
        # (Debian's /var/www, /var/cache/lighttpd, /tmp and /var/log/lighttpd,
        # which lighttpd opens as its user).
        for folder, owner, mode in (("htdocs", service_uid, 0o755), ("tmp", web_uid, 0o700),
                                    ("home", web_uid, 0o700), ("run", web_uid, 0o700), ("log", web_uid, 0o750)):
            os.makedirs(os.path.join(cls.dir, folder))
            os.chown(os.path.join(cls.dir, folder), owner, web_gid)
            os.chmod(os.path.join(cls.dir, folder), mode)
        with open(os.path.join(HERE, "lighttpd-vaun.conf.in")) as f:
            vaun_conf = fill(f.read(), os.path.join(HERE, "vaun-cgi"), profile, cls.data)
        cls.gateway_errors = os.path.join(cls.dir, "log", "vaun-gateways.log")
        vaun_conf = vaun_conf.replace("/var/log/lighttpd/vaun-gateways.log", cls.gateway_errors)
        with open(os.path.join(cls.dir, "vaun.conf"), "w") as f:
            f.write(vaun_conf)
        cls.port = free_port()
        env = {"VAUN_BIN": os.path.abspath(BIN), "TMPDIR": os.path.join(cls.dir, "tmp"),
               "HOME": os.path.join(cls.dir, "home"), "VAUN_RUNTIME_DIR": os.path.join(cls.dir, "run")}
        env.update({k: os.environ[k] for k in PASSED if os.environ.get(k)})
        # The main configuration as a distribution's lighttpd.conf starts: some
        # of the modules the shipped file names are loaded already, and the
        # server has a breakage log and a request size limit of its own,
        # which the shipped file must leave alone.
        main = os.path.join(cls.dir, "lighttpd.conf")
        cls.server_breakage = os.path.join(cls.dir, "log", "breakage.log")
        with open(main, "w") as f:
            f.write('server.document-root = "%s/htdocs"\n' % cls.dir)
            f.write('server.bind = "127.0.0.1"\nserver.port = %d\n' % cls.port)
            f.write('server.errorlog = "%s/log/error.log"\n' % cls.dir)
            f.write('server.breakagelog = "%s"\n' % cls.server_breakage)
            f.write('server.max-request-size = 2097152\n')
            f.write('server.upload-dirs = ( "%s/tmp" )\n' % cls.dir)
            f.write('server.modules = ( "mod_access", "mod_alias" )\n')
            if cls.user:
                f.write('server.username = "www-data"\nserver.groupname = "%s"\n' % grp.getgrgid(web_gid).gr_name)
            f.write("setenv.add-environment = ( %s )\n"
                    % ", ".join('"%s" => "%s"' % item for item in sorted(env.items())))
            f.write('include "%s/vaun.conf"\n' % cls.dir)
        # A configuration lighttpd refuses is our fault: a failure, never a skip.
        check = subprocess.run([lighttpd, "-tt", "-f", main], capture_output=True, text=True)
        if check.returncode != 0 or (check.stdout + check.stderr).strip():
            raise AssertionError("lighttpd does not take the configuration cleanly: " + check.stdout + check.stderr)
        cls.server = subprocess.Popen([lighttpd, "-D", "-f", main], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.addClassCleanup(cls.stop)
        deadline = time.monotonic() + 15
        while True:
            if cls.server.poll() is not None:
                # It took the configuration: a folder it may not use is our fault.
                raise AssertionError("lighttpd did not start: " + cls.server.stderr.read().decode(errors="replace")
                                     + cls.error_log())
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise unittest.SkipTest("lighttpd does not answer on 127.0.0.1:%d" % cls.port)
                time.sleep(0.1)
        cls.opener = urllib.request.build_opener(NoRedirect)

    @classmethod
    def stop(cls):
        if cls.server.poll() is None:
            cls.server.terminate()
            try:
                cls.server.wait(10)
            except subprocess.TimeoutExpired:
                cls.server.kill()
                cls.server.wait()

    @classmethod
    def error_log(cls):
        path = os.path.join(cls.dir, "log", "error.log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def request(self, path, body=None, content_type=None, key=True):
        """(status, headers, body) of one request, as the front end sends it
        (with the gateway key); error statuses are answers too."""
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=body)
        if content_type:
            req.add_header("Content-Type", content_type)
        if key:
            req.add_header("X-Vaun-Key", self.key if key is True else key)
        try:
            with self.opener.open(req, timeout=170) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def post_form(self, path, fields, files=None):
        body, content_type = multipart(fields, files or {})
        return self.request(path, body, content_type)

    def assert_for_the_service(self, path):
        """A file a gateway made: the web server's user's, readable by the
        service user through the folder's group (vaun-web), by no one else."""
        st = os.stat(path)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (self.web_uid, self.web_gid, 0o640), path)

    def gateway_log_lines(self, program):
        path = os.path.join(self.gateway_log, program + ".log")
        with open(path, encoding="cp1252") as f:
            lines = f.read().splitlines()
        self.assertEqual(os.stat(path).st_uid, self.web_uid)
        return lines

    def gateway_errors_text(self):
        with open(self.gateway_errors, encoding="cp1252") as f:
            return f.read()

    def soxi(self, path):
        out = subprocess.run(["soxi", path], check=True, capture_output=True, text=True).stdout
        return {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines() if ":" in line)}

    def test_voicebake_speaks_a_prompt_into_the_prompt_folder(self):
        status, headers, body = self.request("/vaun/voicebake", b"text=Guten%20Tag&dest=greeting.wav",
                                             "application/x-www-form-urlencoded")
        self.assertEqual((status, body), (200, b"OK"), self.error_log())
        self.assertEqual(headers["Content-Type"], "text/plain; charset=windows-1252")
        info = self.soxi(os.path.join(self.prompts, "greeting.wav"))
        self.assertEqual((info["Channels"], info["Sample Rate"], info["Precision"]), ("1", "8000", "16-bit"))
        self.assert_for_the_service(os.path.join(self.prompts, "greeting.wav"))
        # The gateway's own answer to a missing parameter, as a client error.
        self.assertEqual(self.request("/vaun/voicebake?dest=x.wav")[::2], (400, b"Parameter 'text' fehlt"))

    def test_soundtake_imports_an_upload(self):
        upload = sine_wav(44100, 1.5)
        status, _, body = self.post_form("/vaun/soundtake", {"dest": "hold.wav"}, {"file": ("hold music.wav", upload)})
        self.assertEqual((status, body), (200, b"OK"), self.error_log())
        info = self.soxi(os.path.join(self.prompts, "hold.wav"))
        self.assertEqual((info["Channels"], info["Sample Rate"]), ("1", "8000"))
        self.assert_for_the_service(os.path.join(self.prompts, "hold.wav"))
        # No upload left behind in the temporary folders.
        self.assertEqual(os.listdir(os.path.join(self.dir, "tmp")), [])
        cases = [
            ({"dest": "x.wav"}, None, 400, b"Systemfehler: Parameter 'file' fehlt\n"),
            ({}, ("a.wav", upload), 400, b"Systemfehler: Parameter 'dest' fehlt\n"),
            ({"dest": "x.wav"}, ("a.mp3", b"ID3\x03\x00" + bytes(2000)), 500, b"Konvertierungs- oder Formatfehler\n"),
        ]
        for fields, upload_file, want_status, want_body in cases:
            with self.subTest(fields=fields, upload=upload_file and upload_file[0]):
                status, _, body = self.post_form("/vaun/soundtake", fields, {"file": upload_file} if upload_file else {})
                self.assertEqual((status, body), (want_status, want_body))
        self.assertFalse(os.path.exists(os.path.join(self.prompts, "x.wav")))
        # A prompt that cannot be written (a folder stands in its place) is
        # logged in the gateways' log folder, and soundtake's standard error,
        # which repeats the line, reaches the gateways' error log, not the
        # server's breakage log.
        os.mkdir(os.path.join(self.prompts, "blocked.wav"))
        status, _, body = self.post_form("/vaun/soundtake", {"dest": "blocked.wav"}, {"file": ("a.wav", upload)})
        self.assertEqual(status, 500, body)
        lines = [line for line in self.gateway_log_lines("soundtake") if "blocked.wav" in line]
        self.assertTrue(lines, "soundtake logged nothing about blocked.wav")
        for line in lines:
            self.assertIn(line, self.gateway_errors_text())
        if os.path.exists(self.server_breakage):
            with open(self.server_breakage, encoding="cp1252") as f:
                self.assertNotIn("blocked.wav", f.read())

    def test_docpost_renders_an_upload_and_redirects(self):
        text = ("Seite eins\n" * 10).encode()
        status, headers, body = self.post_form("/vaun/docpost?id=7", {"dest": "1234.tif", "redir": "/fax/done"},
                                               {"file": ("brief.txt", text)})
        self.assertEqual(status, 302, body.decode("cp1252") + self.error_log())
        self.assertEqual(headers["Location"], "/fax/done?id=7&pages=1")
        for ext in ("sff", "pdf", "tif", "png"):
            self.assert_for_the_service(os.path.join(self.uploads, "1234." + ext))
        tiff = subprocess.run(["tiffinfo", os.path.join(self.uploads, "1234.tif")], check=True,
                              capture_output=True, text=True).stdout
        self.assertIn("Image Width: 1728", tiff)
        pdf = subprocess.run(["pdfinfo", os.path.join(self.uploads, "1234.pdf")], check=True,
                             capture_output=True, text=True).stdout
        self.assertRegex(pdf, r"Pages:\s+1\n")
        # Without redir: the success page, in Windows-1252.
        status, _, body = self.post_form("/vaun/docpost", {"dest": "1235.tif"}, {"file": ("b.txt", text)})
        self.assertEqual(status, 200)
        self.assertIn(b"<h4>Upload erfolgreich</h4>", body)
        self.assertIn(b"Zur\xfcck", body)
        # docpost's own error page keeps its status.
        status, _, body = self.post_form("/vaun/docpost", {"dest": "1236.tif"})
        self.assertEqual(status, 500)
        self.assertIn(b"<h4>Systemfehler: Parameter 'file' fehlt</h4>", body)
        # The fax service's lines land in the gateways' log folder; their log
        # files lie there and nowhere else (no log of the web server's user
        # in its home, none beside the programs).
        rendered = [line for line in self.gateway_log_lines("faxrender") if " rendered as text to " in line]
        self.assertEqual(len(rendered), 2, rendered)
        logs = [os.path.relpath(os.path.join(folder, name), self.dir)
                for folder, _, names in os.walk(self.dir) for name in names if name.endswith(".log")]
        self.assertEqual(sorted(path for path in logs if not path.startswith("log/")),
                         sorted("data/web/ORVILEX/log/" + name for name in os.listdir(self.gateway_log)
                                if name.endswith(".log")))

    def test_root_by_hand_leaves_the_gateways_their_log_and_places(self):
        # An operator runs docpost by hand as root, with the gateways'
        # settings, before any request. The gateways, running as www-data,
        # still write the fax service's log and get all four job places: four
        # uploads at once, each held by the renderer for a moment, all pass.
        if not self.user:
            self.skipTest("needs root: lighttpd runs the gateways as www-data")
        slow = os.path.join(self.dir, "slow")
        with open(slow, "w") as f:
            f.write('#!/bin/sh\nsleep 3\ntail -n +2 "$1" > "$2"\n')
        os.chmod(slow, 0o755)
        with open(self.profile, "a") as f:
            f.write("[faxservice]\nrenderers=slow\n[faxservice.slow]\nmagic=LANGSAM\ncommand=%s %%1 %%2\n"
                    "output=text\n" % slow)
        doc = os.path.join(self.dir, "by-hand.txt")
        with open(doc, "w") as f:
            f.write("Von Hand\n")
        root_tmp = os.path.join(self.dir, "root-tmp")
        os.makedirs(root_tmp, exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "VAUN_PROFILE": self.profile,
               "VAUN_COMMON_APPDATA": os.path.join(self.data, "web"), "TMPDIR": root_tmp, "file": doc,
               "dest": os.path.join(self.uploads, "by-hand.tif")}
        env.update({k: os.environ[k] for k in PASSED if os.environ.get(k)})
        by_hand = subprocess.run([os.path.join(BIN, "docpost")], env=env, capture_output=True, timeout=170)
        self.assertIn(b"Upload erfolgreich", by_hand.stdout, by_hand.stderr)
        results = [None] * 4

        def upload(i):
            status, _, body = self.post_form("/vaun/docpost", {"dest": "%d.tif" % i},
                                             {"file": ("langsam.dat", b"LANGSAM\nSeite %d\n" % i)})
            results[i] = (status, body)

        threads = [threading.Thread(target=upload, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual([status for status, _ in results], [200] * 4, [body for _, body in results])
        with open(os.path.join(self.gateway_log, "faxrender.log"), encoding="cp1252") as f:
            lines = f.read().splitlines()
        self.assertEqual(len([line for line in lines if " rendered as text to " in line]), 1, lines)
        self.assertEqual(len([line for line in lines if " rendered as slow to " in line]), 4, lines)

    def test_requests_never_name_a_path_of_the_server(self):
        outside = os.path.join(self.dir, "outside.wav")
        upload = sine_wav(8000, 0.6, channels=1)
        for dest in ("../outside.wav", outside, ".hidden", "a/b.wav", "x" * 101):
            with self.subTest(dest=dest):
                status, _, body = self.post_form("/vaun/soundtake", {"dest": dest}, {"file": ("a.wav", upload)})
                self.assertEqual((status, body), (400, "Systemfehler: Parameter 'dest' ung\u00fcltig".encode("cp1252")))
        self.assertFalse(os.path.exists(outside))
        # A file or dest given in the query string is a name too, never a path
        # the gateway reads: without an upload, there is no file.
        status, _, body = self.request("/vaun/soundtake?file=/etc/passwd&dest=p.wav", b"", "application/x-www-form-urlencoded")
        self.assertEqual((status, body), (400, b"Systemfehler: Parameter 'file' fehlt\n"))
        self.assertFalse(os.path.exists(os.path.join(self.prompts, "p.wav")))
        # Only the three programs are reached.
        self.assertEqual(self.request("/vaun/vaun-cgi")[0], 404)
        self.assertEqual(self.request("/vaun/eventview")[0], 404)

    def test_only_the_front_end_may_use_the_gateways(self):
        # The front end (here the web server's user, which may read the
        # profile) sends its key; another local account cannot learn it, and
        # neither no key nor a wrong one gets through.
        if not self.user:
            self.skipTest("needs root to run clients as www-data and vaun-test2")
        try:
            other = pwd.getpwnam("vaun-test2")
        except KeyError:
            self.skipTest("there is no second local account vaun-test2")
        upload = sine_wav(8000, 0.6, channels=1)
        for user, dest, want in ((self.user, "front.wav", "200"), (other, "other.wav", "403")):
            with self.subTest(user=user.pw_name):
                r = subprocess.run(["python3", "-c", CLIENT, str(self.port), self.profile, dest], input=upload,
                                   capture_output=True, timeout=150, user=user.pw_uid, group=user.pw_gid,
                                   extra_groups=[], cwd="/")
                self.assertEqual(r.stdout.decode().strip(), want, r.stderr.decode())
                self.assertEqual(os.path.exists(os.path.join(self.prompts, dest)), want == "200")
        body, kind = multipart({"dest": "x.wav"}, {"file": ("a.wav", upload)})
        for key in (False, "0" * 64, self.key[:-1]):
            with self.subTest(key=key):
                status, _, answer = self.request("/vaun/soundtake", body, kind, key=key)
                self.assertEqual((status, answer), (403, b"Systemfehler: Zugang verweigert"))
        self.assertFalse(os.path.exists(os.path.join(self.prompts, "x.wav")))
        # The key shows in no log.
        logs = self.gateway_errors_text() + self.error_log()
        self.assertIn("403 Forbidden: Systemfehler: Zugang verweigert", logs)
        self.assertNotIn(self.key, logs)

    def test_a_body_over_the_limit_is_refused_before_it_is_stored(self):
        # A body announced as 1 GiB is answered 413 at once, not stored in the
        # server's upload folder while the client sends it.
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(b"POST /vaun/docpost HTTP/1.1\r\nHost: localhost\r\nX-Vaun-Key: " + self.key.encode()
                      + b"\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                        b"Content-Length: 1073741824\r\n\r\n" + b"x" * 65536)
            try:
                answer = s.recv(64)
            except socket.timeout:
                answer = b"(no answer within 20 s)"
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer)
        self.assertEqual(os.listdir(os.path.join(self.dir, "tmp")), [])


class BridgeTest(unittest.TestCase):
    """vaun-cgi's own refusals, run as a web server runs it (no gateway is reached)."""
    KEY = "5f0c1e2d3b4a69788796a5b4c3d2e1f0"

    def setUp(self):
        self.config = tempfile.mkdtemp(dir=SCRATCH_ROOT)
        self.addCleanup(shutil.rmtree, self.config, True)
        self.profile = os.path.join(self.config, "vaun.oxp")
        with open(self.profile, "w") as f:
            f.write("[main]\n; gateway_key=not-this\n[HTTP]\nGateway_Key = %s \ngateway_key=second\n" % self.KEY)

    def cgi(self, method="POST", path="/soundtake", body=b"", content_type="application/x-www-form-urlencoded",
            **extra):
        scratch = tempfile.mkdtemp(dir=SCRATCH_ROOT)
        self.addCleanup(shutil.rmtree, scratch, True)
        env = {"REQUEST_METHOD": method, "PATH_INFO": path, "CONTENT_TYPE": content_type,
               "CONTENT_LENGTH": str(len(body)), "QUERY_STRING": "", "TMPDIR": scratch,
               "VAUN_PROMPT_DIR": scratch + "/", "VAUN_UPLOAD_DIR": scratch + "/",
               "VAUN_BIN": os.path.join(scratch, "nowhere"), "VAUN_PROFILE": self.profile,
               "HTTP_X_VAUN_KEY": self.KEY}
        env.update(extra)
        env = {k: v for k, v in env.items() if v is not None}
        r = subprocess.run([os.path.join(HERE, "vaun-cgi")], input=body, env=env, capture_output=True, timeout=30)
        self.stderr = r.stderr.decode(errors="replace")
        head, _, answer = r.stdout.partition(b"\r\n\r\n")
        # Nothing is left in the temporary folder.
        self.assertEqual(os.listdir(scratch), [])
        return head.split(b"\r\n")[0].decode(), answer

    def test_refusals(self):
        unclosed, kind = multipart({"dest": "a.wav"}, {})
        unclosed = unclosed[:unclosed.rindex(b"\r\n--")]
        no_boundary = "multipart/form-data"
        part = b'--x\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n'
        no_key_profile = os.path.join(self.config, "nokey.oxp")
        with open(no_key_profile, "w") as f:
            f.write("[http]\ngateway_key=\n")
        cases = [
            # Only a request with the profile's key is taken.
            ({"HTTP_X_VAUN_KEY": None}, "Status: 403 Forbidden", b"Systemfehler: Zugang verweigert"),
            ({"HTTP_X_VAUN_KEY": "second"}, "Status: 403 Forbidden", b"Systemfehler: Zugang verweigert"),
            ({"VAUN_PROFILE": no_key_profile, "HTTP_X_VAUN_KEY": ""}, "Status: 403 Forbidden",
             b"Systemfehler: Zugang nicht eingerichtet ([http] gateway_key)"),
            ({"VAUN_PROFILE": os.path.join(self.config, "missing.oxp")}, "Status: 403 Forbidden",
             b"Systemfehler: Zugang nicht eingerichtet ([http] gateway_key)"),
            # Malformed multipart bodies: a boundary with a byte above 0x7F, a
            # part header parameter without a value, more parts than a form has.
            ({"body": b"--ab\xe9cd\r\n\r\n", "content_type": "multipart/form-data; boundary=ab\udce9cd"},
             "Status: 400 Bad Request", b"Systemfehler: Formular fehlerhaft"),
            ({"body": b'--x\r\nContent-Disposition: form-data; name="file"; filename*\r\n\r\nd\r\n--x--\r\n',
              "content_type": "multipart/form-data; boundary=x"}, "Status: 400 Bad Request",
             b"Systemfehler: Formular fehlerhaft"),
            ({"body": part * 66 + b"--x--\r\n", "content_type": "multipart/form-data; boundary=x"},
             "Status: 400 Bad Request", b"Systemfehler: Formular mit zu vielen Feldern"),
            ({"body": b"a=1&" * 70}, "Status: 400 Bad Request", b"Systemfehler: Formular mit zu vielen Feldern"),
            ({"method": "PUT"}, "Status: 405 Method Not Allowed", b"Systemfehler: nur GET und POST"),
            ({"path": "/eventview"}, "Status: 404 Not Found", b"Systemfehler: kein solches Programm"),
            ({"body": b"x" * 2048, "VAUN_CGI_MAX_BODY": "1024"}, "Status: 413 Payload Too Large",
             b"Systemfehler: Anfrage zu gro\xdf"),
            ({"body": b"hello", "content_type": "text/plain"}, "Status: 415 Unsupported Media Type",
             b"Systemfehler: Formularart nicht unterst\xfctzt"),
            ({"body": unclosed, "content_type": kind}, "Status: 400 Bad Request",
             b"Systemfehler: Formular unvollst\xe4ndig"),
            ({"body": b"--x\r\n\r\n", "content_type": no_boundary}, "Status: 400 Bad Request",
             b"Systemfehler: Formular ohne Trennzeile"),
            ({"body": b"dest=a%00b.wav"}, "Status: 400 Bad Request", b"Systemfehler: Parameter 'dest' ung\xfcltig"),
            # Raw bytes above 0x7F in an urlencoded body or query; escaped, the
            # byte is a character of the name (here one no name may hold).
            ({"body": b"dest=\xff.tif", "path": "/docpost"}, "Status: 400 Bad Request",
             b"Systemfehler: Formular fehlerhaft"),
            ({"QUERY_STRING": "dest=\udcff.tif", "path": "/docpost"}, "Status: 400 Bad Request",
             b"Systemfehler: Formular fehlerhaft"),
            ({"body": b"dest=%ff.tif", "path": "/docpost"}, "Status: 400 Bad Request",
             b"Systemfehler: Parameter 'dest' ung\xfcltig"),
            ({"body": b"dest=a.wav", "VAUN_PROMPT_DIR": ""}, "Status: 500 Internal Server Error",
             b"Systemfehler: VAUN_PROMPT_DIR ist nicht eingerichtet"),
            ({"body": b"dest=a.wav"}, "Status: 500 Internal Server Error",
             b"Systemfehler: Programm nicht ausf\xfchrbar"),
        ]
        for args, status, answer in cases:
            with self.subTest(args=args, status=status):
                self.assertEqual(self.cgi(**args), (status, answer))
                # Each refusal leaves a line in the web server's log.
                self.assertIn(": %s: %s" % (status[len("Status: "):], answer.decode("cp1252")), self.stderr)

    def test_standard_error_is_appended_to_the_error_log(self):
        log = os.path.join(self.config, "vaun-gateways.log")
        with open(log, "w") as f:
            f.write("earlier line\n")
        self.assertEqual(self.cgi(path="/eventview", VAUN_CGI_ERRORLOG=log)[0], "Status: 404 Not Found")
        self.assertEqual(self.stderr, "")
        with open(log) as f:
            self.assertEqual(f.read(), "earlier line\nvaun-cgi: 'eventview': 404 Not Found: "
                                       "Systemfehler: kein solches Programm\n")
        # Never through a symbolic link; the line then stays on the server's own.
        os.symlink(log, log + ".link")
        self.cgi(path="/eventview", VAUN_CGI_ERRORLOG=log + ".link")
        self.assertIn("cannot write", self.stderr)
        self.assertIn("404 Not Found", self.stderr)

    def test_upload_is_for_this_user_only(self):
        # The gateway (here a stand-in docpost) finds the upload in a folder
        # that no other user may enter, in a file no other user may read.
        bin_dir = tempfile.mkdtemp(dir=SCRATCH_ROOT)
        self.addCleanup(shutil.rmtree, bin_dir, True)
        with open(os.path.join(bin_dir, "docpost"), "w") as f:
            f.write('#!/bin/sh\nprintf "status: 200 OK\\r\\n\\r\\n"\n'
                    'stat -c %a "$(dirname "$file")" "$file"\n')
        os.chmod(os.path.join(bin_dir, "docpost"), 0o755)
        body, kind = multipart({"dest": "a.tif"}, {"file": ("brief.txt", b"Hallo\n")})
        old = os.umask(0o022)
        try:
            self.assertEqual(self.cgi(path="/docpost", body=body, content_type=kind, VAUN_BIN=bin_dir),
                             ("status: 200 OK", b"700\n600\n"))
        finally:
            os.umask(old)


class ReadmeTest(unittest.TestCase):
    def test_readme_sets_the_front_ends_key(self):
        # The README's lines, on the sample profile and on one of an earlier
        # release without the key: vaun-cgi then takes requests with the key.
        with open(os.path.join(SOURCE, "README.md")) as f:
            block = f.read().split("Set the front end up once:\n\n", 1)[1].split("\n\n", 1)[0]
        with open(os.path.join(HERE, "vaun.oxp.in")) as f:
            sample = f.read()
        work = tempfile.mkdtemp(dir=SCRATCH_ROOT)
        self.addCleanup(shutil.rmtree, work, True)
        for name, text in (("sample", sample), ("earlier", sample.replace("gateway_key=\n", ""))):
            with self.subTest(profile=name):
                profile = os.path.join(work, name + ".oxp")
                with open(profile, "w") as f:
                    f.write(text)
                script = "\n".join(line[4:] for line in block.splitlines()).replace("/etc/vaun/vaun.oxp", profile)
                subprocess.run(["sh", "-e", "-c", script], check=True, timeout=30)
                with open(profile) as f:
                    keys = [line.split("=", 1)[1] for line in f.read().splitlines() if line.startswith("gateway_key=")]
                self.assertEqual(len(keys), 1)
                self.assertRegex(keys[0], "^[0-9a-f]{64}$")
                env = {"REQUEST_METHOD": "POST", "PATH_INFO": "/soundtake", "CONTENT_TYPE": "application/x-www-form-urlencoded",
                       "CONTENT_LENGTH": "10", "TMPDIR": work, "VAUN_PROMPT_DIR": work + "/",
                       "VAUN_BIN": os.path.join(work, "nowhere"), "VAUN_PROFILE": profile, "HTTP_X_VAUN_KEY": keys[0]}
                r = subprocess.run([os.path.join(HERE, "vaun-cgi")], input=b"dest=a.wav", env=env, capture_output=True,
                                   timeout=30)
                # Past the key: the (missing) gateway is what fails.
                self.assertIn(b"Status: 500 Internal Server Error", r.stdout, r.stderr)

    def test_readme_shows_the_shipped_configuration(self):
        with open(os.path.join(HERE, "lighttpd-vaun.conf.in")) as f:
            shipped = fill(f.read(), "/usr/lib/vaun/vaun-cgi", "/etc/vaun/vaun.oxp", "/var/lib/vaun")
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        indented = "\n".join(("    " + line) if line else "" for line in shipped.splitlines())
        self.assertTrue(indented in readme, "README's lighttpd configuration differs from packaging/lighttpd-vaun.conf.in")


if __name__ == "__main__":
    unittest.main()
