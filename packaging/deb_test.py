#!/usr/bin/env python3
"""Builds the Debian package of a build tree with CPack and checks it with
dpkg-deb: its name and architecture, that it holds exactly what `cmake
--install` installs under /usr, the conffile, the maintainer script, and that
its Depends name the package of every outside library its programs and
modules link (readelf -d, then dpkg -S) and no other library. As root, apt-get resolves
its dependencies in a simulated install; nothing is installed into the machine.

usage: deb_test.py CMAKE BUILD_DIR [unittest options]
"""
import glob
import grp
import os
import pwd
import re
import shutil
import subprocess
import sys
import unittest

import staging
from toolrun import sh

CMAKE = BUILD = None
OWN_LIBRARIES = {"libvaunplatform.so", "libsysnote.so", "libvaunspeech.so", "pdf2tiff.dll"}
I386_LIBRARY_DIRS = ("/lib/i386-linux-gnu", "/usr/lib/i386-linux-gnu", "/lib")
# Libraries the platform library opens by name when their first call is made
# (text, HTTP, printing): dependencies as much as the ones it links.
OPENED_AT_RUN_TIME = {"libfreetype.so.6", "libcurl.so.4", "libcups.so.2"}
# What the package depends on beside the libraries it links.
PROGRAM_PACKAGES = {"libsqliteodbc", "ghostscript", "bubblewrap", "fonts-liberation", "fonts-dejavu-core", "python3", "passwd"}
SANITIZER_RUNTIME = re.compile(r"lib(asan|ubsan)\.so")


def control_fields(text):
    """The fields of a control file (continuation lines joined)."""
    fields, last = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and last:
            fields[last] += "\n" + line.strip()
        elif ":" in line:
            last, value = line.split(":", 1)
            fields[last] = value.strip()
    return fields


def depended_packages(depends):
    """The package names of a Depends field, alternatives included."""
    names = set()
    for clause in depends.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ", 1)[0].split("(", 1)[0]
            names.add(name.split(":", 1)[0])
    return names


def needed_libraries(path):
    out = sh("readelf", "-d", path)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def owning_packages(libraries):
    """library -> the package (without architecture) that holds it as a 32-bit
    x86 library, by one dpkg -S over every place it may be known by."""
    candidates = {}
    for library in libraries:
        for folder in I386_LIBRARY_DIRS:
            path = os.path.join(folder, library)
            if os.path.exists(path):
                real = os.path.realpath(path)
                for candidate in (path, real, path.replace("/usr/lib/", "/lib/", 1), real.replace("/usr/lib/", "/lib/", 1),
                                  path.replace("/lib/", "/usr/lib/", 1), real.replace("/lib/", "/usr/lib/", 1)):
                    candidates[candidate] = library
    found = {}
    r = subprocess.run(["dpkg", "-S", *candidates], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        packages, path = line.split(": ", 1)
        if path in candidates:
            found.setdefault(candidates[path], packages.split(",")[0].split(":")[0].strip())
    return found


def permission_bits(perms):
    """0o755 from "-rwxr-xr-x" (the permission bits of an ls-style listing)."""
    bits = 0
    for i, c in enumerate(perms[1:10]):
        if c not in "-STl":
            bits |= 1 << (8 - i)
    return bits


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


class DebPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = staging.scratch_folder("deb-")
        cpack = os.path.join(os.path.dirname(CMAKE), "cpack")
        subprocess.run([cpack, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                        "-B", cls.work], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            cls.cache = f.read()
        cls.debs = glob.glob(os.path.join(cls.work, "*.deb"))
        cls.deb = cls.debs[0] if len(cls.debs) == 1 else None
        if cls.deb:
            cls.control = control_fields(sh("dpkg-deb", "--field", cls.deb))
            cls.listing = sh("dpkg-deb", "--contents", cls.deb)
            cls.meta = os.path.join(cls.work, "DEBIAN")
            sh("dpkg-deb", "--control", cls.deb, cls.meta)
        # What `cmake --install` installs, to hold the package against.
        cls.stage = os.path.join(cls.work, "stage")
        staging.install(CMAKE, BUILD, cls.stage)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.assertEqual(len(self.debs), 1, self.debs)

    def test_name_architecture_and_version(self):
        version = re.search(r"CMAKE_PROJECT_VERSION:STATIC=(\S+)", self.cache).group(1)
        self.assertEqual(os.path.basename(self.deb), "vaun_%s-1_i386.deb" % version)
        self.assertEqual(self.control["Package"], "vaun")
        self.assertEqual(self.control["Architecture"], "i386")
        self.assertEqual(self.control["Version"], version + "-1")
        self.assertNotIn("localhost", self.control["Maintainer"])

    def test_lintian_finds_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (scripts/install-deps installs it)")
        r = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb], capture_output=True, text=True)
        errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], r.stdout + r.stderr)

    def test_holds_exactly_what_cmake_installs(self):
        installed = {}
        for folder, _, names in os.walk(self.stage):
            for name in names:
                path = os.path.join(folder, name)
                installed[os.path.relpath(path, self.stage)] = os.stat(path).st_mode & 0o777
        packed = {}
        for line in self.listing.splitlines():
            perms, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", path)
            if perms.startswith("-"):
                packed[os.path.normpath(path)] = permission_bits(perms)
        self.assertEqual(packed, installed)
        self.assertIn("usr/bin/dialoghost", packed)
        self.assertIn("usr/lib/vaun/answer.oxd", packed)
        self.assertEqual(packed["etc/vaun/vaun.oxp"], 0o640)
        self.assertEqual(packed["usr/lib/vaun/vaun-cgi"], 0o755)
        self.assertNotRegex(self.listing, r"_test|bench|testtts")

    def test_profile_is_a_conffile(self):
        with open(os.path.join(self.meta, "conffiles")) as f:
            self.assertEqual(f.read().split(), ["/etc/vaun/vaun.oxp", "/etc/lighttpd/conf-available/50-vaun.conf"])

    def test_postinst_makes_the_user_and_the_folders(self):
        path = os.path.join(self.meta, "postinst")
        self.assertTrue(os.access(path, os.X_OK))
        with open(path) as f:
            text = f.read()
        self.assertIn('systemd-sysusers "$sysusers"', text)
        self.assertIn('systemd-tmpfiles --create "$tmpfiles"', text)
        self.assertNotIn("@", text)
        sh("sh", "-n", path)

    def run_fallback(self, name, prepare=None):
        """The postinst's way without systemd, against a private root: the
        tmpfiles.d entries with the paths moved below it and this user as the
        owner; useradd and the like only record their call. (root, result, calls)."""
        work = os.path.join(self.work, name)
        root = os.path.join(work, "root")
        fake_bin = os.path.join(work, "fakebin")
        os.makedirs(fake_bin)
        os.makedirs(os.path.join(root, "etc/vaun"))
        with open(os.path.join(root, "etc/vaun/vaun.oxp"), "w") as f:
            f.write("[main]\n")
        calls = os.path.join(work, "calls.log")
        for tool in ("useradd", "groupadd", "usermod", "getent"):
            with open(os.path.join(fake_bin, tool), "w") as f:
                # getent finds no user or group; the others only record their call.
                f.write('#!/bin/sh\necho "%s $*" >> %s\nexit %d\n' % (tool, calls, 2 if tool == "getent" else 0))
            os.chmod(os.path.join(fake_bin, tool), 0o755)
        me, my_group = pwd.getpwuid(os.getuid()).pw_name, grp.getgrgid(os.getgid()).gr_name
        tmpfiles = os.path.join(self.stage, "usr/lib/tmpfiles.d/vaun.conf")
        with open(tmpfiles) as f:
            entries = []
            for line in f.read().replace("/var/lib/vaun", root + "/var/lib/vaun").replace(
                    "/etc/vaun", root + "/etc/vaun").splitlines():
                parts = line.split()
                if len(parts) >= 5 and parts[0] in ("d", "z"):
                    parts[3], parts[4] = me, my_group
                    line = " ".join(parts)
                entries.append(line)
        private = os.path.join(work, "vaun-tmpfiles.conf")
        with open(private, "w") as f:
            f.write("\n".join(entries) + "\n")
        with open(os.path.join(self.meta, "postinst")) as f:
            script = (f.read().replace("tmpfiles=/usr/lib/tmpfiles.d/vaun.conf", "tmpfiles=" + private)
                      .replace("/etc/lighttpd", root + "/etc/lighttpd").replace("/etc/vaun/", root + "/etc/vaun/"))
        script_path = os.path.join(work, "postinst-private")
        with open(script_path, "w") as f:
            f.write(script)
        # Without systemd's tools on PATH: a folder of our own holds only sh,
        # python3 and the basics.
        bare = os.path.join(work, "bare")
        os.makedirs(bare)
        for tool in ("sh", "python3", "ln", "rm", "sed", "grep"):
            os.symlink(shutil.which(tool), os.path.join(bare, tool))
        if prepare:
            prepare(root)
        r = subprocess.run(["sh", script_path, "configure"], env={"PATH": fake_bin + ":" + bare},
                           capture_output=True, text=True)
        log = open(calls).read() if os.path.exists(calls) else ""
        return root, r, log

    def test_postinst_without_systemd_makes_the_folders_from_the_tmpfiles_entries(self):
        root, r, log = self.run_fallback("fallback")
        self.assertEqual(r.returncode, 0, r.stderr)
        for folder, mode in (("var/lib/vaun", 0o710), ("var/lib/vaun/spool/fax.in", 0o750),
                             ("var/lib/vaun/prompts", 0o2770), ("var/lib/vaun/ORVILEX/log", 0o750),
                             ("var/lib/vaun/web/ORVILEX/log", 0o2770), ("etc/vaun/vaun.oxp", 0o640)):
            path = os.path.join(root, folder)
            self.assertTrue(os.path.exists(path), folder)
            self.assertEqual(os.stat(path).st_mode & 0o7777, mode, folder)
        self.assertIn("groupadd --system vaun", log)
        self.assertIn("useradd --system --gid vaun --home-dir /var/lib/vaun", log)
        self.assertIn("groupadd --system vaun-web", log)
        self.assertIn("usermod -a -G vaun-web vaun", log)

    def test_postinst_without_systemd_never_follows_a_link(self):
        # The service user owns the data folder and could put links where its
        # folders stood: the next configure must not hand their targets over.
        outside = os.path.join(self.work, "outside")
        os.makedirs(os.path.join(outside, "etc"))
        os.chmod(os.path.join(outside, "etc"), 0o755)

        def plant(root):
            os.makedirs(os.path.join(root, "var/lib/vaun/web"))
            os.symlink(os.path.join(outside, "etc"), os.path.join(root, "var/lib/vaun/upload"))
            os.symlink(outside, os.path.join(root, "var/lib/vaun/web/ORVILEX"))

        root, r, _ = self.run_fallback("links", plant)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("/var/lib/vaun/upload", r.stderr)
        self.assertIn("/var/lib/vaun/web/ORVILEX", r.stderr)
        self.assertEqual(os.stat(os.path.join(outside, "etc")).st_mode & 0o7777, 0o755)
        self.assertEqual(sorted(os.listdir(outside)), ["etc"])
        self.assertTrue(os.path.islink(os.path.join(root, "var/lib/vaun/upload")))
        # The other folders are made as usual.
        self.assertEqual(os.stat(os.path.join(root, "var/lib/vaun/prompts")).st_mode & 0o7777, 0o2770)

    def test_postrm_disables_the_web_server_configuration_and_purge_removes_the_data(self):
        with open(os.path.join(self.meta, "postrm")) as f:
            text = f.read()
        sh("sh", "-n", os.path.join(self.meta, "postrm"))
        self.assertNotIn("@", text)
        root = os.path.join(self.work, "postrm")
        enabled = os.path.join(root, "etc/lighttpd/conf-enabled")
        os.makedirs(enabled)
        os.makedirs(os.path.join(root, "var/lib/vaun/spool"))
        os.makedirs(os.path.join(root, "etc/vaun"))
        script = os.path.join(self.work, "postrm-private")
        with open(script, "w") as f:
            f.write(text.replace("/etc/", root + "/etc/").replace("/var/lib/vaun", root + "/var/lib/vaun"))
        env = {"PATH": "/usr/bin:/bin"}
        os.symlink("../conf-available/50-vaun.conf", os.path.join(enabled, "50-vaun.conf"))
        r = subprocess.run(["sh", script, "remove"], env=env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.lexists(os.path.join(enabled, "50-vaun.conf")))
        self.assertTrue(os.path.isdir(os.path.join(root, "var/lib/vaun/spool")))
        r = subprocess.run(["sh", script, "purge"], env=env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(root, "var/lib/vaun")))
        self.assertFalse(os.path.exists(os.path.join(root, "etc/vaun")))

    def test_postinst_after_remove_enables_the_gateways_again_or_says_they_are_off(self):
        # remove disables the lighttpd configuration; the next install enables
        # it again and says so. Where nothing enables it, install says that
        # the gateways are off and how to switch them on, and names a profile
        # without the front end's key.
        with open(os.path.join(self.meta, "postrm")) as f:
            postrm = f.read()

        def removed_before(root):
            os.makedirs(os.path.join(root, "etc/lighttpd/conf-available"))
            os.makedirs(os.path.join(root, "etc/lighttpd/conf-enabled"))
            staging.write_text(os.path.join(root, "etc/lighttpd/conf-available/50-vaun.conf"), "# gateways\n")
            os.symlink("../conf-available/50-vaun.conf", os.path.join(root, "etc/lighttpd/conf-enabled/50-vaun.conf"))
            script = os.path.join(root, "postrm-private")
            staging.write_text(script, postrm.replace("/etc/", root + "/etc/").replace("/var/lib/vaun", root + "/var/lib/vaun"))
            r = subprocess.run(["sh", script, "remove"], env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertFalse(os.path.lexists(os.path.join(root, "etc/lighttpd/conf-enabled/50-vaun.conf")))

        root, r, _ = self.run_fallback("reinstall", removed_before)
        self.assertEqual(r.returncode, 0, r.stderr)
        enabled = os.path.join(root, "etc/lighttpd/conf-enabled/50-vaun.conf")
        self.assertEqual(os.readlink(enabled), "../conf-available/50-vaun.conf")
        self.assertIn("50-vaun.conf, disabled when the package was removed, is enabled again", r.stderr)
        self.assertIn("until the front end's key is set: [http] gateway_key", r.stderr)
        self.assertEqual(os.listdir(os.path.join(root, "etc/vaun")), ["vaun.oxp"])

        def never_enabled(root):
            os.makedirs(os.path.join(root, "etc/lighttpd/conf-enabled"))
            staging.write_text(os.path.join(root, "etc/vaun/vaun.oxp"), "[http]\ngateway_key=0a1b2c3d\n")

        root, r, _ = self.run_fallback("never-enabled", never_enabled)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.lexists(os.path.join(root, "etc/lighttpd/conf-enabled/50-vaun.conf")))
        self.assertIn("the web gateways are off", r.stderr)
        self.assertIn("lighty-enable-mod vaun", r.stderr)
        self.assertNotIn("gateway_key", r.stderr)

    def test_depends_cover_every_linked_library_and_the_programs_it_runs(self):
        depends = depended_packages(self.control.get("Depends", ""))
        for needed in ("ghostscript", "bubblewrap", "libc6", "fonts-liberation", "python3"):
            self.assertIn(needed, depends)
        self.assertIn("python3:any", self.control["Depends"])
        # A test build links the sanitizers' runtimes, which come with the
        # multilib compiler and belong to no i386 package.
        sanitized = re.search(r"^VAUN_SANITIZE:BOOL=ON$", self.cache, re.M)
        needs = {}
        # The staged files are the packed ones (test_holds_exactly_what_cmake_installs).
        for folder, _, names in os.walk(self.stage):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not is_elf(path):
                    continue
                for library in needed_libraries(path):
                    if library not in OWN_LIBRARIES and not (sanitized and SANITIZER_RUNTIME.match(library)):
                        needs.setdefault(library, name)
                if name == "libvaunplatform.so":
                    with open(path, "rb") as f:
                        image = f.read()
                    for library in OPENED_AT_RUN_TIME:
                        self.assertIn(library.encode() + b"\0", image, "the platform library no longer opens " + library)
                        needs.setdefault(library, name)
        self.assertIn("libtiff.so.6", needs)
        packages = owning_packages(needs)
        for library, user in needs.items():
            self.assertIn(library, packages, "no package holds %s (needed by %s)" % (library, user))
            self.assertIn(packages[library], depends, "%s needs %s" % (user, library))
        # No library package is named that nothing links any more.
        self.assertEqual(depends - PROGRAM_PACKAGES, set(packages.values()))

    def test_dependencies_resolve_in_a_simulated_install(self):
        if os.geteuid() != 0:
            self.skipTest("apt-get install --simulate of a local package needs root")
        if "i386" not in sh("dpkg", "--print-foreign-architectures").split():
            self.skipTest("this machine has no i386 architecture (dpkg --add-architecture i386)")
        r = subprocess.run(["apt-get", "install", "--simulate", "-o", "Debug::NoLocking=1", self.deb],
                           capture_output=True, text=True, timeout=50)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Inst vaun:i386 ", r.stdout)


if __name__ == "__main__":
    CMAKE, BUILD = sys.argv[1], os.path.realpath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
