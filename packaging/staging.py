"""Helpers of the packaging tests: a scratch folder in the test tree and a
staged `cmake --install` of a build tree under /usr."""
import os
import subprocess
import tempfile


def scratch_folder(prefix):
    base = os.environ.get("VAUN_TEST_TMP") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def install(cmake, build, stage, prefix="/usr"):
    """Installs the build tree into the staging folder stage (DESTDIR)."""
    subprocess.run([cmake, "--install", build, "--prefix", prefix], env=dict(os.environ, DESTDIR=stage),
                   check=True, stdout=subprocess.DEVNULL)


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)
