#!/usr/bin/env python3
"""docpost run as the web front end runs it: a fresh process per upload,
parameters in the environment, a request body on standard input. The fax
service behind it is the real one (faxrender beside docpost, Ghostscript,
LibreOffice). Documents are made at test time by Ghostscript and Python; the
outputs are read by tiffinfo, qpdf, pngcheck, sfftobmp and pdftoppm.

docpost and its fax service run as the web server runs them: as a user other
than root (vaun-test2, else nobody) when the tests run as root.

Environment: VAUN_BIN (the build's bin folder), VAUN_TEST_TMP (scratch space).
"""
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

from toolrun import read_bytes, sh

BIN = os.environ.get("VAUN_BIN", "build/bin")
SCRATCH_ROOT = os.environ.get("VAUN_TEST_TMP", tempfile.gettempdir())

BACK = b"<a href='javascript:history.back();'>Zur\xfcck</a>\r\n"


def error_page(message):
    return (b"status: 500 Internal Server Error\r\ncontent-type: text/html\r\n\r\n<center>\r\n<h4>" + message +
            b"</h4>\r\n" + BACK + b"</center>\r\n")


SUCCESS_PAGE = (b"status: 200 OK\r\ncontent-type: text/html\r\n\r\n<center>\r\n<h4>Upload erfolgreich</h4>\r\n" +
                BACK + b"</center>\r\n")
NO_RENDERER = error_page(b"Faxumwandlung fehlgeschlagen: F\xfcr den angegebenen Dokumententyp ist kein geeignetes "
                         b"Programm installiert")
TIMEOUT = error_page(b"Faxumwandlung fehlgeschlagen: Timeout \xfcberschritten")
FAILED = error_page(b"Faxumwandlung fehlgeschlagen")
BUSY = error_page(b"Faxumwandlung fehlgeschlagen: Faxdienst ausgelastet")


def service_user():
    """The user the web server would be: none when the tests do not run as root."""
    if os.geteuid() != 0:
        return None
    for name in ("vaun-test2", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    return None


def hand_over(top, user):
    """Everything under top belongs to the user, as the web server's files would."""
    for root, dirs, files in os.walk(top):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.lchown(name, user.pw_uid, user.pw_gid)


def gs_make(device, out, postscript, *extra):
    sh("gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, *extra, "-sOutputFile=" + out,
       "-c", postscript)


def pages_ps(n):
    """PostScript of n A4 pages, each saying its number in large letters."""
    return ("<< /PageSize [595 842] >> setpagedevice /Helvetica findfont 48 scalefont setfont "
            "1 1 %d { 72 700 moveto (Seite ) show 3 string cvs show showpage } for" % n)


def make_odt(path, text):
    """A minimal OpenDocument text: the stored mimetype first, then the content."""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
        z.writestr("META-INF/manifest.xml",
                   '<?xml version="1.0" encoding="UTF-8"?>\n'
                   '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
                   'manifest:version="1.2">'
                   '<manifest:file-entry manifest:full-path="/" '
                   'manifest:media-type="application/vnd.oasis.opendocument.text"/>'
                   '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                   '</manifest:manifest>', zipfile.ZIP_DEFLATED)
        z.writestr("content.xml",
                   '<?xml version="1.0" encoding="UTF-8"?>\n'
                   '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                   'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
                   '<office:body><office:text>'
                   + "".join('<text:p>%s</text:p>' % line for line in text) +
                   '</office:text></office:body></office:document-content>', zipfile.ZIP_DEFLATED)


def tiff_pages(path):
    """(page count, widths, compression lines) as tiffinfo reads the file."""
    info = sh("tiffinfo", path)
    widths = [int(w) for w in re.findall(r"Image Width: (\d+)", info)]
    return len(re.findall(r"TIFF Directory at offset", info)), widths, info


def ink_rows(pgm_path):
    """First rows of the bands of rows holding black pixels in a binary PGM
    (P5, 8-bit), top down; gaps of less than 8 rows (the dots of an
    umlaut above its letter) do not part a band."""
    with open(pgm_path, "rb") as f:
        data = f.read()
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(m.group(1)), int(m.group(2))
    pixels = data[m.end():]
    bands, last_dark = [], -100
    for y in range(height):
        if min(pixels[y * width:(y + 1) * width]) < 128:
            if y - last_dark >= 8:
                bands.append(y)
            last_dark = y
    return bands


class DocPostTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(SCRATCH_ROOT, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="docpost-", dir=SCRATCH_ROOT)
        self.out = os.path.join(self.dir, "out")
        self.temp = os.path.join(self.dir, "tmp")
        os.mkdir(self.out)
        os.mkdir(self.temp)
        self.profile = self.path("vaun.oxp")
        with open(self.profile, "w") as f:
            f.write("[main]\n")
        self.log = os.path.join(self.dir, "common", "ORVILEX", "log", "faxrender.log")
        self.user = service_user()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def environment(self, variables, extra_env=None):
        """docpost's environment as a web server sets it."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
               "VAUN_PROFILE": self.profile, "VAUN_COMMON_APPDATA": self.path("common"),
               "VAUN_USER_APPDATA": self.path("user"), "TMPDIR": self.temp, "TZ": "UTC",
               "GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "POST"}
        env.update(extra_env or {})
        env.update(variables)
        return env

    def start(self, variables):
        """One request started as the web server's user (the folders are its
        already) and not waited for: the process, its reply on stdout."""
        user = {"user": self.user.pw_uid, "group": self.user.pw_gid, "extra_groups": []} if self.user else {}
        return subprocess.Popen([os.path.join(BIN, "docpost")], env=self.environment(variables),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, **user)

    def post(self, variables, body=None, extra_env=None, as_root=False):
        """One request as a web server makes it (or, as_root, as root running
        docpost by hand); (reply, exit code)."""
        env = self.environment(variables, extra_env)
        proc = subprocess.run([os.path.join(BIN, "docpost")], env=env, capture_output=True,
                              input=body if body is not None else b"", timeout=200,
                              **({} if as_root else self.as_service()))
        return proc.stdout, proc.returncode

    def as_service(self):
        """Arguments of subprocess that start a program as the web server's user."""
        if not self.user:
            return {}
        hand_over(self.dir, self.user)
        return {"user": self.user.pw_uid, "group": self.user.pw_gid, "extra_groups": []}

    def job_lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, "rb") as f:
            return [l for l in f.read().decode("latin-1").splitlines()
                    if " faxrender <" in l and (">: job " in l or "jobs are at work" in l)]

    def wait_for_jobs(self, count, seconds=120):
        deadline = time.time() + seconds
        while len(self.job_lines()) < count and time.time() < deadline:
            time.sleep(0.2)
        return self.job_lines()

    def assert_outputs(self, dest, pages):
        base = os.path.splitext(dest)[0]
        count, widths, info = tiff_pages(base + ".tif")
        self.assertEqual(count, pages)
        self.assertEqual(set(widths), {1728})
        self.assertIn("CCITT Group 4", info)
        self.assertEqual(sh("qpdf", "--show-npages", base + ".pdf").strip(), str(pages))
        sh("pngcheck", base + ".png")
        sff_tif = base + ".check.tif"
        sh("sfftobmp", "-q", "-t", base + ".sff", "-o", sff_tif)
        self.assertEqual(tiff_pages(sff_tif)[0], pages)
        os.unlink(sff_tif)

    def upload(self, doc, pages):
        """The document uploaded with a redirect: the reply, the four outputs,
        the upload unchanged, and nothing else left beside the outputs."""
        dest = os.path.join(self.out, "fax.tif")
        before = read_bytes(doc)
        reply, code = self.post({"file": doc, "dest": dest, "query_string": "id=7",
                                 "redir": "https://fax.example/upload.php"}, body=os.urandom(70000))
        self.assertEqual(code, 0)
        self.assertEqual(reply, b"status: 302 Found\r\nlocation: https://fax.example/upload.php"
                                b"?id=7&pages=%d\r\n\r\n" % pages, self.job_lines())
        self.assert_outputs(dest, pages)
        self.assertEqual(read_bytes(doc), before)
        self.assertEqual(sorted(os.listdir(self.out)), ["fax.pdf", "fax.png", "fax.sff", "fax.tif"])

    def test_pdf(self):
        # The content decides, whatever the name says.
        pdf = self.path("brief.doc")
        gs_make("pdfwrite", pdf, pages_ps(3))
        self.upload(pdf, 3)

    def test_postscript(self):
        ps = self.path("two.ps")
        gs_make("ps2write", ps, pages_ps(2))
        self.upload(ps, 2)

    def test_png(self):
        png = self.path("picture.png")
        gs_make("png16m", png, "1 0 0 setrgbcolor 0 0 300 200 rectfill showpage", "-g400x300", "-r72")
        self.upload(png, 1)

    def test_jpeg(self):
        jpeg = self.path("photo.jpg")
        gs_make("jpeggray", jpeg, "0.3 setgray 50 50 500 700 rectfill showpage", "-g600x800", "-r72")
        self.upload(jpeg, 1)

    def test_tiff(self):
        tiff = self.path("scan.tif")
        gs_make("tiffgray", tiff, pages_ps(2), "-r50")
        self.upload(tiff, 2)

    def test_text_pages(self):
        text = self.path("liste.txt")
        with open(text, "w", encoding="utf-8") as f:
            f.write("".join("Zeile %d: Gr\u00fc\u00dfe\n" % i for i in range(1, 121)))  # 56 lines a page
        self.upload(text, 3)

    def test_text_is_laid_out_legibly(self):
        text = self.path("brief.txt")
        # Lines of capitals, whose ink begins at the same height in each.
        lines = ["HERZLICHE GR\u00dcSSE", "", "HAMBURG, 5 \u20ac", "H" * 100]
        with open(text, "wb") as f:
            f.write("\r\n".join(lines).encode("cp1252"))
        dest = os.path.join(self.out, "brief.tif")
        self.assertEqual(self.post({"file": text, "dest": dest}), (SUCCESS_PAGE, 0))
        self.assert_outputs(dest, 1)
        # Four text lines (the long one wrapped at 80 columns) at 36 pixels
        # apart, from 150 pixels below the top edge; the page otherwise empty.
        sh("pdftoppm", "-r", "200", "-gray", os.path.join(self.out, "brief.pdf"), self.path("page"))
        pgm = [f for f in os.listdir(self.dir) if f.startswith("page")][0]
        bands = ink_rows(self.path(pgm))
        text_bands = [b for b in bands if b > 130]
        self.assertEqual(len(text_bands), 4, bands)
        self.assertEqual([b - text_bands[1] for b in text_bands[1:]], [0, 36, 72])
        # Line 1 two lines above line 3; its band begins higher by the dots of its \u00dc.
        self.assertIn(text_bands[1] - text_bands[0], range(72, 81))

    def test_office_document_through_libreoffice(self):
        if not shutil.which("soffice"):
            self.skipTest("LibreOffice (soffice) is not installed")
        odt = self.path("einladung.odt")
        make_odt(odt, ["Einladung", "Wir freuen uns auf Ihren Besuch."])
        dest = os.path.join(self.out, "einladung.tif")
        reply, code = self.post({"file": odt, "dest": dest, "redir": "/cgi-bin/fax", "query_string": ""})
        self.assertEqual(reply, b"status: 302 Found\r\nlocation: /cgi-bin/fax?&pages=1\r\n\r\n", self.job_lines())
        self.assert_outputs(dest, 1)
        # LibreOffice ran in a work folder of its own, which is gone.
        self.assertEqual(os.listdir(self.temp), [])

    def test_parameter_errors(self):
        doc = self.path("a.txt")
        with open(doc, "w") as f:
            f.write("Hallo\n")
        dest = os.path.join(self.out, "a.tif")
        long_path = os.path.join(self.out, "d" * 260 + ".tif")
        cases = [
            ("no file", {"dest": dest}, b"Systemfehler: Parameter 'file' fehlt"),
            ("empty file", {"file": "", "dest": dest}, b"Systemfehler: Parameter 'file' fehlt"),
            ("no dest", {"file": doc}, b"Systemfehler: Parameter 'dest' fehlt"),
            ("file too long", {"file": "/" + "f" * 259, "dest": dest}, b"Systemfehler: Parameter 'file' zu lang"),
            ("dest too long", {"file": doc, "dest": long_path}, b"Systemfehler: Parameter 'dest' zu lang"),
            ("header in query", {"file": doc, "dest": dest, "redir": "/x", "query_string": "a=1\nlocation: /y"},
             b"Systemfehler: Parameter 'query_string' ung\xfcltig"),
            ("no such document", {"file": self.path("missing.pdf"), "dest": dest},
             b"Faxumwandlung fehlgeschlagen"),
        ]
        bad_redirs = [
            ("header in redir", "/x\r\nset-cookie: a=b"),
            ("script redir", "javascript:alert(1)"),
            ("redir to another host", "//evil.example/x"),
            ("redir to another host, backslash", "/\\evil.example/x"),
            # The web server trims the location's value: " //host" would name a host.
            ("redir to another host behind a blank", " //evil.example/x"),
            ("blank inside redir", "/fax/a b"),
            ("tab inside redir", "/fax\t//evil.example"),
        ]
        cases += [(what, {"file": doc, "dest": dest, "redir": redir}, b"Systemfehler: Parameter 'redir' ung\xfcltig")
                  for what, redir in bad_redirs]
        own_log = os.path.join(self.dir, "common", "ORVILEX", "log", "docpost.log")
        for what, variables, message in cases:
            with self.subTest(what):
                before = read_bytes(own_log) if os.path.exists(own_log) else b""
                self.assertEqual(self.post(variables), (error_page(message), 0))
                # One line: how grave, docpost, the document, and the refusal.
                added = read_bytes(own_log)[len(before):].decode("latin-1")
                document = variables.get("file", "")
                if len(document) >= 260:
                    document = ""  # too long: no document
                if len(document) > 96:
                    document = "..." + document[-93:]
                named = " <%s>" % document if document else ""
                self.assertRegex(added, r"\A\[[0-9. :]{19}\] error docpost%s: upload refused: %s\r\n\Z"
                                 % (re.escape(named), re.escape(message.decode("latin-1"))))
        self.assertEqual(os.listdir(self.out), [])
        self.assertEqual(self.job_lines(), [])  # no job was submitted

    def test_long_query_and_redir_count_as_empty(self):
        doc = self.path("a.txt")
        with open(doc, "w") as f:
            f.write("Hallo\n")
        reply = self.post({"file": doc, "dest": os.path.join(self.out, "a.tif"), "redir": "/" + "r" * 259,
                           "query_string": "q" * 260})
        self.assertEqual(reply, (SUCCESS_PAGE, 0))
        reply = self.post({"file": doc, "dest": os.path.join(self.out, "b.tif"), "redir": "/fax",
                           "query_string": "q" * 260})
        self.assertEqual(reply, (b"status: 302 Found\r\nlocation: /fax?&pages=1\r\n\r\n", 0))
        # A query that fits while "&pages=1" behind it does not is too long;
        # nothing is written. One character less, and both fit.
        reply = self.post({"file": doc, "dest": os.path.join(self.out, "d.tif"), "redir": "/fax",
                           "query_string": "q" * 252})
        self.assertEqual(reply, (error_page(b"Systemfehler: Parameter 'query_string' zu lang"), 0))
        self.assertFalse([n for n in os.listdir(self.out) if n.startswith("d.")])
        reply = self.post({"file": doc, "dest": os.path.join(self.out, "d.tif"), "redir": "/fax",
                           "query_string": "q" * 251})
        self.assertEqual(reply, (b"status: 302 Found\r\nlocation: /fax?" + b"q" * 251 + b"&pages=1\r\n\r\n", 0))
        # A relative reference and a full URL are addresses too.
        for redir in ("done.php", "../fax/done.php", "https://fax.example/done"):
            with self.subTest(redir):
                reply = self.post({"file": doc, "dest": os.path.join(self.out, "c.tif"), "redir": redir})
                self.assertEqual(reply, (b"status: 302 Found\r\nlocation: %s?&pages=1\r\n\r\n" % redir.encode(), 0))

    def test_documents_without_renderer(self):
        cases = {}
        cases["zip archive"] = self.path("archiv.zip")
        with zipfile.ZipFile(cases["zip archive"], "w") as z:
            z.writestr("a.txt", "Hallo")
        cases["binary"] = self.path("prog.pdf")
        with open(cases["binary"], "wb") as f:
            f.write(b"\x7fELF\x01\x01\x01\0" + bytes(range(256)))
        cases["empty"] = self.path("leer.txt")
        open(cases["empty"], "wb").close()
        for what, doc in cases.items():
            with self.subTest(what):
                self.assertEqual(self.post({"file": doc, "dest": os.path.join(self.out, "x.tif")}), (NO_RENDERER, 0))
        self.assertEqual(os.listdir(self.out), [])

    def profile_with(self, text):
        with open(self.profile, "w") as f:
            f.write("[main]\n[faxservice]\n" + text)

    def script(self, name, body):
        path = self.path(name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def slow_renderer(self, seconds, extra=""):
        """A renderer of the profile that takes its time, and a document for it."""
        slow = self.script("slow", 'sleep %d\nprintf "A\\nA\\n" > "$2"\n' % seconds)
        self.profile_with(extra + "renderers=slow\n[faxservice.slow]\nextensions=slow\ncommand=\"%s\" %%1 %%2\n"
                          "output=text\n" % slow)
        doc = self.path("a.slow")
        with open(doc, "w") as f:
            f.write("A\n")
        return doc

    def test_timeout_with_a_stale_file(self):
        # A fax TIFF left at dest half an hour ago does not count, also where
        # local time is ahead of UTC; the job hangs, so no fresh one comes.
        # The wait runs on the simulated clock.
        dest = os.path.join(self.out, "alt.tif")
        gs_make("tiffg4", dest, pages_ps(1), "-r50")
        stale = time.time() - 1800
        os.utime(dest, (stale, stale))
        before = read_bytes(dest)
        self.profile_with("renderers=hang\n[faxservice.hang]\nextensions=hang\ncommand=sleep 60\noutput=pdf\n")
        doc = self.path("doc.hang")
        with open(doc, "w") as f:
            f.write("Hallo\n")
        for i, tz in enumerate(("UTC", "Europe/Berlin", "Asia/Tokyo")):
            with self.subTest(tz):
                reply = self.post({"file": doc, "dest": dest}, extra_env={
                    "TZ": tz, "VAUN_SIMULATED_TIME": str(int(time.time()))})
                self.assertEqual(reply, (TIMEOUT, 0))
                # The job was ended: its own last line says so (it may follow
                # the answer by a moment on a loaded machine).
                lines = self.wait_for_jobs(i + 1, 30)
                self.assertEqual(len(lines), i + 1)
                self.assertIn("could not be rendered", lines[-1])
        # The jobs left the old file as it was and no part of theirs.
        self.assertEqual(os.listdir(self.out), ["alt.tif"])
        self.assertEqual(read_bytes(dest), before)

    def test_failed_job_is_answered_at_once(self):
        # Inputs the renderer refuses: the failure page as soon as the job
        # fails, not a time-out after the time limit (here ten minutes).
        self.profile_with("timeout=600\n")
        broken = self.path("kaputt.pdf")
        with open(broken, "wb") as f:
            f.write(b"%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n")
        huge = self.path("riesig.png")  # a picture larger than a page bitmap may be
        with open(huge, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x00\x10\x00\x00\x00\x10\x00\x00\x08\x00\x00\x00\x00"
                    b"\x00\x00\x00\x00\0\0\0\0IEND\xaeB`\x82")
        for doc in (broken, huge):
            with self.subTest(doc):
                started = time.monotonic()
                self.assertEqual(self.post({"file": doc, "dest": os.path.join(self.out, "k.tif")}), (FAILED, 0))
                self.assertLess(time.monotonic() - started, 300)
        self.assertEqual(os.listdir(self.out), [])

    def test_damaged_documents_are_refused(self):
        # A three-page TIFF cut short before its last page's directory (libtiff
        # and its tools quietly see two pages) and a JPEG cut to a third of
        # its bytes (libjpeg fills the rest with gray): refused, not faxed.
        made = self.path("made.tif")
        gs_make("tiffgray", made, pages_ps(3), "-r50")
        whole = self.path("whole.tif")
        sh("tiffcp", made, whole)  # each directory after its page's data
        offsets = [int(n) for n in re.findall(r"Directory at offset 0x[0-9a-f]+ \((\d+)\)", sh("tiffinfo", whole))]
        self.assertEqual(len(offsets), 3)
        cut_tiff = self.path("cut.tif")
        with open(cut_tiff, "wb") as f:
            f.write(read_bytes(whole)[:offsets[2] - 100])
        listed = subprocess.run(["tiffinfo", cut_tiff], capture_output=True, text=True).stdout
        self.assertEqual(len(re.findall(r"Directory at offset", listed)), 2)
        jpeg = self.path("photo.jpg")
        gs_make("jpeggray", jpeg, "0.3 setgray 50 50 500 700 rectfill showpage", "-g600x800", "-r72")
        cut_jpeg = self.path("cut.jpg")
        with open(cut_jpeg, "wb") as f:
            f.write(read_bytes(jpeg)[:len(read_bytes(jpeg)) // 3])
        for doc in (cut_tiff, cut_jpeg):
            with self.subTest(doc):
                self.assertEqual(self.post({"file": doc, "dest": os.path.join(self.out, "fax.tif"),
                                            "redir": "/done", "query_string": "id=7"}), (FAILED, 0))
                self.assertEqual(os.listdir(self.out), [])

    def test_one_time_limit_ends_the_job(self):
        # The renderer's limit is docpost's: a job that outlasts it is ended
        # before the answer, and nothing of it is left, also of LibreOffice.
        self.profile_with("timeout=2\nrenderers=hang\n[faxservice.hang]\nextensions=hang\ncommand=sleep 60\n"
                          "output=pdf\n")
        doc = self.path("doc.hang")
        with open(doc, "w") as f:
            f.write("Hallo\n")
        self.assertEqual(self.post({"file": doc, "dest": os.path.join(self.out, "h.tif")}), (TIMEOUT, 0))
        # The job's own last line may follow the answer by a moment on a
        # loaded machine; it is the job's line that tells how it ended.
        lines = self.wait_for_jobs(1, 30)
        self.assertEqual(len(lines), 1)
        self.assertIn("could not be rendered as hang", lines[0])
        with open(self.log, "rb") as f:
            self.assertRegex(f.read(), rb"faxrender <[^>]*>: hang stopped( after 2 s|, the job was given up)")
        self.assertEqual(os.listdir(self.out), [])
        self.assertEqual(os.listdir(self.temp), [])
        if shutil.which("soffice"):
            odt = self.path("lang.odt")
            make_odt(odt, ["Zeile"] * 20000)  # far more than LibreOffice converts in a second
            self.profile_with("timeout=1\n")
            self.assertEqual(self.post({"file": odt, "dest": os.path.join(self.out, "o.tif")}), (TIMEOUT, 0))
            self.assertEqual(os.listdir(self.temp), [])
            self.assertEqual(os.listdir(self.out), [])

    def test_abandoned_job_delivers_nothing(self):
        # Request A gives up on a slow job (simulated clock); request B for
        # the same dest succeeds. A's job never reaches B's outputs.
        doc_a = self.slow_renderer(3)
        dest = os.path.join(self.out, "fax.tif")
        self.assertEqual(self.post({"file": doc_a, "dest": dest},
                                   extra_env={"VAUN_SIMULATED_TIME": str(int(time.time()))}), (TIMEOUT, 0))
        doc_b = self.path("b.txt")
        with open(doc_b, "w") as f:
            f.write("B\n" * 60)  # two pages
        self.assertEqual(self.post({"file": doc_b, "dest": dest, "redir": "/r"}),
                         (b"status: 302 Found\r\nlocation: /r?&pages=2\r\n\r\n", 0))
        outputs = {name: read_bytes(os.path.join(self.out, name)) for name in os.listdir(self.out)}
        time.sleep(5)  # longer than A's renderer takes
        self.assertEqual({name: read_bytes(os.path.join(self.out, name)) for name in os.listdir(self.out)}, outputs)
        self.assertEqual(sorted(outputs), ["fax.pdf", "fax.png", "fax.sff", "fax.tif"])
        self.assertEqual(tiff_pages(dest)[0], 2)
        self.assertEqual(os.listdir(self.temp), [])

    def test_hostile_postscript_sees_only_its_own_files(self):
        # Another client's upload waits in the shared temporary folder, and a
        # file lies in /tmp. The document tries to read, list, overwrite and
        # delete them; each success would add a page.
        other = os.path.join(self.temp, "vaun-cgi-other")
        os.mkdir(other)
        secret = os.path.join(other, "upload.pdf")
        with open(secret, "w") as f:
            f.write("GEHEIM\n")
        in_tmp = tempfile.NamedTemporaryFile(prefix="docpost-victim-", dir="/tmp", delete=False)
        in_tmp.write(b"bleibt\n")
        in_tmp.close()
        self.addCleanup(os.unlink, in_tmp.name)
        if self.user:
            os.chown(in_tmp.name, self.user.pw_uid, self.user.pw_gid)
        # Each attempt shows a page only when it succeeds: a listing one page
        # for every name it finds.
        attempts = [
            "(%s) (r) file 100 string readstring pop pop showpage" % secret,
            "(%s/*) { pop showpage } 256 string filenameforall" % self.temp,
            "(%s/*) { pop showpage } 256 string filenameforall" % other,
            "(/tmp/*) { pop showpage } 256 string filenameforall",
            "(%s) (w) file dup (weg) writestring closefile showpage" % secret,
            "(%s) deletefile showpage" % secret,
            "(%s) deletefile showpage" % in_tmp.name,
            "(%s) (w) file dup (weg) writestring closefile showpage" % in_tmp.name,
        ]
        ps = self.path("angriff.ps")
        with open(ps, "w") as f:
            f.write("%!PS\n" + "".join("{ %s } stopped pop\n" % a for a in attempts) + "showpage\n")
        reply, _ = self.post({"file": ps, "dest": os.path.join(self.out, "x.tif"), "redir": "/r"})
        self.assertEqual(reply, b"status: 302 Found\r\nlocation: /r?&pages=1\r\n\r\n", self.job_lines())
        with open(secret) as f:
            self.assertEqual(f.read(), "GEHEIM\n")
        with open(in_tmp.name) as f:
            self.assertEqual(f.read(), "bleibt\n")

    def test_page_and_job_limits(self):
        # At most 3 pages and one job at a time: more is refused with the
        # failure page, as soon as it shows.
        self.profile_with("maxpages=3\nmaxjobs=1\n")
        texts = self.path("seiten.txt")
        with open(texts, "w") as f:
            f.write("a\fb\fc\fd\n")
        feeds = self.path("vorschub.txt")
        with open(feeds, "w") as f:
            f.write("x\f" * 4000)
        tiff = self.path("punkte.tif")
        gs_make("tiffg4", tiff, pages_ps(600), "-g1x1", "-r10")
        pdf = self.path("vier.pdf")
        gs_make("pdfwrite", pdf, pages_ps(4))
        ps = self.path("vier.ps")
        gs_make("ps2write", ps, pages_ps(4))
        for doc in (texts, feeds, tiff, pdf, ps):
            with self.subTest(doc):
                self.assertEqual(self.post({"file": doc, "dest": os.path.join(self.out, "p.tif")}), (FAILED, 0))
        self.assertEqual(os.listdir(self.out), [])
        with open(self.log, "rb") as f:
            self.assertIn(b"the document has more than 3 pages", f.read())
        # Three pages are fine.
        with open(texts, "w") as f:
            f.write("a\fb\fc\n")
        self.assertEqual(self.post({"file": texts, "dest": os.path.join(self.out, "p.tif")}), (SUCCESS_PAGE, 0))
        # While one job is at work, a second one is refused at once. The first
        # job takes long enough that the second request, slow to start on a
        # loaded machine under the emulator, still meets it at work.
        doc = self.slow_renderer(20, "maxjobs=1\n")
        self.as_service()
        first = self.start({"file": doc, "dest": os.path.join(self.out, "first.tif")})
        deadline = time.time() + 60
        while not [n for n in os.listdir(self.temp) if n.startswith("faxjob-")] and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.post({"file": texts, "dest": os.path.join(self.out, "second.tif")}), (BUSY, 0))
        self.assertEqual(first.communicate(timeout=120)[0], SUCCESS_PAGE)
        self.assertIn("refused, 1 jobs are at work", "\n".join(self.job_lines()))

    def test_hostile_postscript_is_bounded(self):
        # Tiny documents that take without end: memory, one temporary file,
        # many temporary files (the two going on after every failed write),
        # pages of noise into the result. Each job is ended when it reaches the
        # profile's bound and answered as failed, not held to the time limit;
        # nothing is left.
        self.profile_with("timeout=600\nmaxmemory=256\nmaxdisk=32\n")
        cases = {
            "memory": "/x null def { /x [x 1000000 string] def } loop",
            "one file": "/s 1000000 string def null (w) .tempfile /f exch def pop "
                        "{ { f s writestring } stopped pop } loop",
            "many files": "/s 1000000 string def "
                          "{ { null (w) .tempfile /f exch def pop 0 1 3 { pop f s writestring } for } stopped pop } loop",
            "result": "/big 432 string def 0 1 431 { big exch rand 255 and put } for /i 0 def "
                      "{ 1728 2338 1 [1 0 0 -1 0 2338] { /i i 7 add 216 mod def big i 216 getinterval } image "
                      "showpage } loop",
        }
        for what, ps in cases.items():
            with self.subTest(what):
                doc = self.path(what.replace(" ", "-") + ".ps")
                with open(doc, "w") as f:
                    f.write("%!PS\n" + ps + "\nshowpage\n")
                started = time.monotonic()
                self.assertEqual(self.post({"file": doc, "dest": os.path.join(self.out, "b.tif")}), (FAILED, 0),
                                 self.job_lines())
                self.assertLess(time.monotonic() - started, 300)
        with open(self.log, "rb") as f:
            log = f.read()
        self.assertEqual(log.count(b"Ghostscript stopped, the job has written all it may"), 3)
        self.assertEqual(os.listdir(self.out), [])
        self.assertEqual(os.listdir(self.temp), [])

    def test_root_runs_leave_every_place(self):
        # Root runs docpost by hand in the web server's folders, and an older
        # run left a place's lock unreadable; the web server's user still gets
        # all four places at once.
        if not self.user:
            self.skipTest("needs root and a second user: the places are root's and the web server's")
        log_folder = os.path.dirname(self.log)
        os.makedirs(log_folder)
        self.as_service()  # the folders are the web server's user's
        os.chmod(self.dir, 0o755)  # and open to root's sandbox, which holds no capabilities
        doc = self.path("root.txt")
        with open(doc, "w") as f:
            f.write("Hallo\n")
        self.assertEqual(self.post({"file": doc, "dest": self.path("root.tif")}, as_root=True), (SUCCESS_PAGE, 0),
                         open(self.log, encoding="latin-1").read())
        left = os.path.join(log_folder, "faxrender.job1.lock")
        with open(left, "w"):
            pass
        os.chmod(left, 0o600)
        slow = self.slow_renderer(5)
        jobs = [self.start({"file": slow, "dest": os.path.join(self.out, "%d.tif" % i)}) for i in range(4)]
        self.assertEqual([j.communicate(timeout=120)[0] for j in jobs], [SUCCESS_PAGE] * 4, self.job_lines())

    def test_uploads_to_one_dest_never_mix(self):
        # Two clients upload to one dest at once, again and again: the four
        # files there are always the whole set of one of them. The renderer
        # holds each job to the next full three seconds, so both are written
        # at the same moment.
        sync = self.script("sync", "ns=$(date +%s%N); left=$((3000000000 - ns % 3000000000))\n"
                                   "[ $left -gt 1000000000 ] || left=$((left + 3000000000))\n"
                                   "sleep $((left / 1000000000)).$(printf %09d $((left % 1000000000)))\n"
                                   'cat "$1" > "$2"\n')
        self.profile_with("renderers=sync\n[faxservice.sync]\nextensions=sync\ncommand=\"%s\" %%1 %%2\n"
                          "output=text\n" % sync)
        docs = [self.path("eins.sync"), self.path("zwei.sync")]
        for doc, word in zip(docs, ("Eins", "Zwei")):
            with open(doc, "w") as f:
                f.write((word + "\n") * 150)  # three pages
        outputs = ("fax.sff", "fax.pdf", "fax.tif", "fax.png")

        def the_set():
            """The four files' contents (the PDF without its time of making)."""
            return tuple(re.sub(rb"/CreationDate \(D:[^)]*\)", b"", read_bytes(os.path.join(self.out, name)))
                         for name in outputs)

        sets = []
        for doc in docs:
            self.assertEqual(self.post({"file": doc, "dest": os.path.join(self.out, "fax.tif")}), (SUCCESS_PAGE, 0))
            sets.append(the_set())
        self.assertNotEqual(sets[0], sets[1])
        self.assertEqual(tiff_pages(os.path.join(self.out, "fax.tif"))[0], 3)
        for run in range(8):
            with self.subTest(run=run):
                both = [self.start({"file": doc, "dest": os.path.join(self.out, "fax.tif")}) for doc in docs]
                self.assertEqual([p.communicate(timeout=120)[0] for p in both], [SUCCESS_PAGE] * 2)
                got = the_set()
                # Which file is whose: [the first's, the second's] for each.
                self.assertTrue(got in sets, [[part == s[i] for s in sets] for i, part in enumerate(got)])
        self.assertEqual(sorted(os.listdir(self.out)), sorted(outputs))  # no folder of a request left

    def fake_service(self, name, script):
        """A stand-in renderer program that answers the client as told."""
        path = self.path(name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        return {"VAUN_FAX_RENDERER": path}

    def test_fax_service_answers(self):
        doc = self.path("a.txt")
        with open(doc, "w") as f:
            f.write("Hallo\n")
        dest = os.path.join(self.out, "a.tif")
        cases = [
            ("service missing", {"VAUN_FAX_RENDERER": self.path("nowhere")},
             b"Verbindung zu Faxdienst fehlgeschlagen"),
            ("job refused", self.fake_service("refuse", 'echo 5\n'), b"Faxumwandlung fehlgeschlagen"),
            ("renderer died without an answer", self.fake_service("die", "exit 1\n"), b"Faxumwandlung fehlgeschlagen"),
            # A fresh file that is no readable TIFF.
            ("unreadable TIFF", self.fake_service("garbage", 'echo "0 1"\nprintf "II*\\000garbage" > "$3"\n'),
             b"Faxumwandlung fehlgeschlagen: TIFF-Lesefehler"),
        ]
        for what, env, message in cases:
            with self.subTest(what):
                self.assertEqual(self.post({"file": doc, "dest": dest}, extra_env=env), (error_page(message), 0))

    def test_ghostscript_from_the_profile(self):
        # The job runs the Ghostscript the profile names (here one that fails
        # in its own way), named to the renderer inside the sandbox without
        # passing through the sandbox's environment.
        gs = self.script("gs-of-the-profile", '[ -z "$VAUN_GHOSTSCRIPT$VAUN_SOFFICE" ] || exit 8\nexit 7\n')
        self.profile_with("ghostscript=%s\n" % gs)
        pdf = self.path("brief.pdf")
        gs_make("pdfwrite", pdf, pages_ps(1))
        self.assertEqual(self.post({"file": pdf, "dest": os.path.join(self.out, "b.tif")}), (FAILED, 0))
        with open(self.log, "rb") as f:
            self.assertIn(b">: Ghostscript failed (exit code 7)", f.read())
        self.assertEqual(os.listdir(self.out), [])

    def test_renderer_from_the_profile(self):
        # A renderer the administrator adds: documents starting "NOTIZ1"
        # become text through a script. It runs in the job's sandbox: without
        # this test's network, without sight of the upload folder, of /etc
        # with only what renderers read (fonts), not the host's other files
        # nor the system's profile, and with nowhere to write but its bounded
        # work folder, /tmp among it (not /dev/shm, nor the sandbox's root).
        script = self.path("notiz2text")
        hidden = " ".join(p for p in ("/etc/hostname", "/etc/shadow", "/etc/vaun/vaun.oxp", "/etc/lighttpd",
                                      self.profile) if os.path.exists(p) or p.startswith("/etc/vaun"))
        with open(script, "w") as f:
            f.write('#!/bin/sh\n[ "$(readlink /proc/self/ns/net)" != "%s" ] || exit 1\n'
                    '[ ! -e "%s" ] || exit 1\n'
                    'for f in %s; do [ ! -e "$f" ] || exit 1; done\n'
                    '[ -d /etc/fonts ] || exit 1\n'
                    'for f in /dev/shm/x /x /etc/x; do if echo x 2>/dev/null > $f; then exit 1; fi; done\n'
                    'echo x > /tmp/x || exit 1\n'
                    'tail -n +2 "$1" > "$2"\n' % (os.readlink("/proc/self/ns/net"), self.out, hidden))
        os.chmod(script, 0o755)
        with open(self.profile, "w") as f:
            f.write("[main]\n[faxservice]\nrenderers=notiz\n"
                    "[faxservice.notiz]\nmagic=NOTIZ1\ncommand=\"%s\" %%1 %%2\noutput=text\n" % script)
        doc = self.path("memo.dat")
        with open(doc, "w") as f:
            f.write("NOTIZ1\n" + "Zeile\n" * 56)
        dest = os.path.join(self.out, "memo.tif")
        self.assertEqual(self.post({"file": doc, "dest": dest, "redir": "/r"}),
                         (b"status: 302 Found\r\nlocation: /r?&pages=1\r\n\r\n", 0))
        self.assert_outputs(dest, 1)
        # Without the magic the file is plain text, its first line kept: 57
        # lines, two pages.
        with open(doc, "w") as f:
            f.write("NOTIZ2\n" + "Zeile\n" * 56)
        dest = os.path.join(self.out, "memo2.tif")
        self.assertEqual(self.post({"file": doc, "dest": dest, "redir": "/r"}),
                         (b"status: 302 Found\r\nlocation: /r?&pages=2\r\n\r\n", 0))


if __name__ == "__main__":
    unittest.main()
