"""A private PostgreSQL server for the packaging tests: a cluster made by
initdb in a new folder below /tmp (a Unix socket path holds at most 107
bytes), reached only through a socket in that folder, with the role vaun
allowed in without a password. As root the server runs as the user postgres,
which owns the folder. start() raises unittest.SkipTest with the reason when
the server cannot run here; stop() stops it and removes the folder."""
import glob
import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

ODBC_DRIVERS = ("/usr/lib/i386-linux-gnu/odbc/psqlodbca.so", "/usr/lib/odbc/psqlodbca.so")


class PrivatePostgres:
    def __init__(self):
        self.dir = self.data = None

    def start(self, encoding="UTF8"):
        initdb = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not initdb or not shutil.which("psql"):
            raise unittest.SkipTest("PostgreSQL (initdb, psql) is not installed")
        self.bin = os.path.dirname(initdb[-1])
        # The server refuses to run as root: it runs as the postgres user, in
        # a folder of its own that it may enter.
        self.as_user, owner = [], None
        if os.geteuid() == 0:
            if not shutil.which("runuser"):
                raise unittest.SkipTest("running as root without runuser to start PostgreSQL as another user")
            try:
                owner = pwd.getpwnam("postgres")
            except KeyError:
                raise unittest.SkipTest("running as root and there is no postgres user to start PostgreSQL as")
            self.as_user = ["runuser", "-u", "postgres", "--"]
        self.dir = tempfile.mkdtemp(prefix="vaun-pg-", dir="/tmp")
        if owner:
            os.chown(self.dir, owner.pw_uid, owner.pw_gid)
        data = os.path.join(self.dir, "data")
        r = subprocess.run(self.as_user + [os.path.join(self.bin, "initdb"), "-D", data, "-A", "trust", "-U", "vaun",
                                           "-E", encoding, "--no-sync"], capture_output=True, text=True)
        if r.returncode != 0:
            self.stop()
            raise unittest.SkipTest("initdb failed: " + r.stderr[-500:])
        r = subprocess.run(self.as_user + [os.path.join(self.bin, "pg_ctl"), "-D", data, "-l",
                                           os.path.join(self.dir, "server.log"), "-w", "-o",
                                           "-k %s -c listen_addresses='' -c fsync=off" % self.dir, "start"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.stop()
            raise unittest.SkipTest("the PostgreSQL server did not start: " + r.stderr[-500:])
        self.data = data

    def stop(self):
        if self.data:
            subprocess.run(self.as_user + [os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate",
                                           "stop"], capture_output=True)
            self.data = None
        if self.dir:
            shutil.rmtree(self.dir, True)
            self.dir = None

    def client(self, program):
        """The argument list of one of the server's clients (psql, createdb)
        reaching this server as vaun."""
        return [os.path.join(self.bin, program), "-h", self.dir, "-U", "vaun"]

    @staticmethod
    def odbc_driver():
        for path in ODBC_DRIVERS:
            if os.access(path, os.R_OK):
                return path
        return None
