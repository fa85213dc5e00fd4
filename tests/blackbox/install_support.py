"""Shared set-up of the installation tests: fake services with published releases, archives made
on the fly, and a headless host per test under its own HOME."""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "fake-services"))

from fakesvc import FakeServices, header  # noqa: E402,F401
from ipc import IpcHost  # noqa: E402

PLATFORM = "macos-universal"
# How long an install's answer is waited for: each one gets its new tree onto the disk, and beside
# a busy disk a flush waits for every other writer's data too.
INSTALL_ANSWER = 180.0


def make_archive(path, files, method=zipfile.ZIP_DEFLATED):
    """files: name -> bytes, or (bytes, unix mode)."""
    with zipfile.ZipFile(path, "w", method) as archive:
        for name, content in files.items():
            data, mode = content if isinstance(content, tuple) else (content, 0o644)
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | mode) << 16
            info.compress_type = method
            archive.writestr(info, data)
    return path


def snapshot(folder):
    """relative path -> file bytes, or ("link", target); None when the folder is absent."""
    if not os.path.isdir(folder):
        return None
    tree = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            full = os.path.join(top, name)
            rel = os.path.relpath(full, folder)
            if os.path.islink(full):
                tree[rel] = ("link", os.readlink(full))
            elif os.path.isfile(full):
                with open(full, "rb") as f:
                    tree[rel] = f.read()
    return tree


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def zip_fixtures():
    """The ZIP reader's fixture archives (every method, ZIP64, hostile names and links)."""
    folder = os.environ.get("BRIMVALE_ZIP_FIXTURES")
    if not folder:
        folder = os.path.join(tempfile.gettempdir(), "brimvale-zip-fixtures")
    subprocess.run([os.path.join(ROOT, "scripts", "make-zip-fixtures"), folder], check=True)
    return folder


class ServicesCase(unittest.TestCase):
    """One fake-services process and one scratch folder (`work`) per class."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="brimvale-blackbox-")
        cls.fake = FakeServices(data_dir=os.path.join(cls.work, "services")).start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        shutil.rmtree(cls.work, ignore_errors=True)


class InstallCase(ServicesCase):
    """A fresh host, HOME and state per test."""

    def setUp(self):
        self.fake.reset()
        self.archives = tempfile.mkdtemp(prefix="archives-", dir=self.work)
        self.host = self.start_host()

    def start_host(self, home=None, base=None, wrapper=()):
        host = IpcHost(env={"BRIMVALE_LAUNCHER_API_BASE": self.fake.base_url if base is None else base}, home=home,
                       wrapper=wrapper, call_timeout=INSTALL_ANSWER)
        self.addCleanup(host.close)
        return host

    # paths of the host under test
    @property
    def game(self):
        return os.path.join(self.host.install_root, "Game")

    def downloads(self, branch="prod"):
        return os.path.join(self.host.launcher_dir, "downloads", branch)

    def state_file(self, branch="prod"):
        name = "state.json" if branch == "prod" else f"state-{branch}.json"
        return os.path.join(self.host.launcher_dir, name)

    def read_state(self, branch="prod"):
        with open(self.state_file(branch), encoding="utf-8") as f:
            return json.load(f)

    def write_settings(self, **values):
        # A first start writes the settings file before the host serves its first command: written
        # earlier, the test's file could be read as missing and then overwritten by that write.
        self.host.ok("get_platform")
        os.makedirs(self.host.launcher_dir, exist_ok=True)
        with open(self.host.settings_path(), "w", encoding="utf-8") as f:
            json.dump(values, f)

    # releases on the fake services
    def archive(self, name, files, method=zipfile.ZIP_DEFLATED):
        return make_archive(os.path.join(self.archives, name), files, method)

    def publish(self, version, archive_path, branch="prod", **fields):
        name = os.path.basename(archive_path)
        archives = dict(self.fake.state().get("archives", {}), **{name: archive_path})
        release = {"version": version, "archive": name, "changelog_html": f"<p>{version}</p>",
                   "published_at": "2026-01-01T00:00:00Z", **fields}
        self.fake.state({"archives": archives, "releases": {PLATFORM: {branch: release}}})
        return name

    def behave(self, name, **behaviour):
        self.fake.state({"archive_behaviour": {name: behaviour}})

    def downloads_log(self):
        return self.fake.requests("/downloads/")

    def progress_events(self):
        events = []
        while not self.host.events.empty():
            e = self.host.events.get_nowait()
            if e["event"] == "update-progress":
                events.append(e["payload"])
        return events
