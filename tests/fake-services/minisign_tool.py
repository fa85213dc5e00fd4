"""Signs launcher packages with Debian's `minisign` tool, for the fake release endpoint and the
self-update tests.

    sign(path, comment)                  -> the text of a .minisig file (the test key in config/)
    sign(path, comment, key=other.key)   -> signed by another key
    sign(path, comment, legacy=True)     -> the older "Ed" form (the file itself signed)
    new_key(folder)                      -> (public key file, secret key file), no password
    as_config_value(pub_file)            -> the base64 form the build configuration holds
"""
import base64
import os
import subprocess
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TEST_SECRET_KEY = ROOT / "config" / "updater-test.key"
TEST_PUBLIC_KEY = ROOT / "config" / "updater-test.pub"


def release_comment(version, platform):
    """The trusted comment the launcher expects: it names the release the package is for."""
    return f"brimvale {version} {platform}"


def sign(path, comment, key=TEST_SECRET_KEY, legacy=False):
    with tempfile.TemporaryDirectory(prefix="brimvale-sign-") as work:
        out = os.path.join(work, "package.minisig")
        command = ["minisign", "-S", "-s", str(key), "-m", str(path), "-x", out, "-t", comment]
        if legacy:
            command.append("-l")
        subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
        return Path(out).read_text()


def new_key(folder):
    pub, sec = os.path.join(folder, "other.pub"), os.path.join(folder, "other.key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", sec], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return pub, sec


def as_config_value(pub_file):
    return base64.b64encode(Path(pub_file).read_bytes()).decode()


def encode(signature_text):
    """A .minisig file's text as the release description carries it."""
    return base64.b64encode(signature_text.encode()).decode()
