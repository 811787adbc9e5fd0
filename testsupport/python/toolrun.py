"""What the Python tests share for the tools of the machine they hand files
to (sox, tiffinfo, dpkg-deb, ...): a tool's output and a file's bytes. The
test run puts this folder on PYTHONPATH (vaun_test_env)."""
import subprocess


def sh(*args, **kw):
    """Runs a tool of the machine; its standard output as text (an error
    when it fails)."""
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()
