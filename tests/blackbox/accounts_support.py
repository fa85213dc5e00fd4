"""Shared set-up of the account and service tests: for each test a HOME with its own private,
unlocked keyring (a D-Bus session bus and gnome-keyring-daemon of its own), the fake services,
and headless hosts pointed at both. Every secret a test hands out is checked, at the end, to
appear in no answer and no log line of any host."""
import json
import os
import random
import secrets
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "fake-services"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

from fakesvc import FakeServices, header  # noqa: E402,F401
from ipc import IpcHost  # noqa: E402
from private_keyring import PrivateKeyring  # noqa: E402

# The build's configuration (the test defaults unless CMake says otherwise).
IDENTIFIER = os.environ.get("BRIMVALE_IDENTIFIER", "com.brimvale.launcherapp")
TEST_BRANCH_TOKEN = os.environ.get("BRIMVALE_TEST_BRANCH_TOKEN", "")
DEV_BRANCH_TOKEN = os.environ.get("BRIMVALE_DEV_BRANCH_TOKEN", "")
# The game servers stand on loopback addresses of this run's own (the build's fixed ones may be a
# demo's on the same machine); the host is told where through its test switch.
_NET = random.Random()
RELEASE_GAME_HOST, TEST_GAME_HOST = (f"127.{_NET.randrange(10, 250)}.{_NET.randrange(256)}.{n}" for n in (2, 3))
VERSION = os.environ.get("BRIMVALE_VERSION", "")
DEV_PASSWORD = "brimvale-dev-mode"  # the test build's developer password
BRANCH_TOKEN_HEADER = "X-Brimvale-Branch-Token"


class CallWatch:
    """Sees the method calls of one interface sent on a bus (dbus-monitor, which this bus allows),
    so that a test can wait until such a call is on its way to a service."""

    def __init__(self, address, interface):
        self.interface = interface
        self._process = subprocess.Popen(
            ["dbus-monitor", "--address", address, f"type='method_call',interface='{interface}'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self._lines = []
        self._rest = b""
        # Watching from the moment the bus takes its name away (it becomes a monitor).
        self._wait_for("member=NameLost")

    def _wait_for(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        fd = self._process.stdout.fileno()
        while True:
            while self._lines:
                line = self._lines.pop(0)
                if text in line:
                    return line
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"no {text!r} seen on the bus in {timeout} s")
            data = os.read(fd, 65536)
            if not data:
                raise AssertionError(f"dbus-monitor ended before {text!r} was seen")
            *lines, self._rest = (self._rest + data).split(b"\n")
            self._lines += [line.decode(errors="replace") for line in lines]

    def forget_seen(self):
        """Forgets the calls seen so far, those still unread included."""
        fd = self._process.stdout.fileno()
        while select.select([fd], [], [], 0)[0]:
            data = os.read(fd, 65536)
            if not data:
                break
        self._lines, self._rest = [], b""

    def next_call(self, timeout=30):
        """Waits for the next call; returns its first line."""
        return self._wait_for("interface=" + self.interface + ";", timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._process.kill()
        self._process.wait()
        self._process.stdout.close()


# Generous: these only tell a service that never comes up from one started on a busy machine.
START_TIMEOUT = 60.0


class AccountsCase(unittest.TestCase):
    with_keyring = True  # False: a bus on which no secret store answers
    also_listen = ()     # further addresses the fake services answer on

    @classmethod
    def setUpClass(cls):
        # One fake per class, reset for every test; the keyring is each test's own.
        cls.fake = FakeServices(also_listen=cls.also_listen, start_timeout=START_TIMEOUT).start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()
        self.home = tempfile.mkdtemp(prefix="brimvale-accounts-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.keyring = self.start_keyring()
        self.addCleanup(lambda: self.keyring.stop())
        self.hosts = []
        self.secrets = {token for token in (TEST_BRANCH_TOKEN, DEV_BRANCH_TOKEN) if token}
        self.addCleanup(self._check_no_secret_leaked)
        self.addCleanup(self._close_hosts)

    def host(self, **env):
        base = self.fake.base_url
        full = {**self.keyring.env, "BRIMVALE_LAUNCHER_API_BASE": base, "BRIMVALE_NEWS_API_BASE": base,
                "BRIMVALE_CHAT_API_BASE": base,
                "BRIMVALE_HEADLESS_GAME_SERVER_HOSTS": f"{RELEASE_GAME_HOST},{TEST_GAME_HOST}", **env}
        h = IpcHost(env=full, home=self.home)
        self.hosts.append(h)
        return h

    def restart_keyring(self):
        """A new bus and daemon on the same keyring files: what a new desktop session sees."""
        self.keyring.stop()
        self.keyring = self.start_keyring()

    def start_keyring(self):
        return PrivateKeyring(self.home, with_keyring=self.with_keyring, start_timeout=START_TIMEOUT).start()

    def _close_hosts(self):
        for h in self.hosts:
            h.close()

    def _check_no_secret_leaked(self):
        for h in self.hosts:
            output = "\n".join(h.stdout_lines + h.stderr_lines)
            for secret in self.secrets:
                self.assertNotIn(secret, output, "a secret reached the host's answers or log")

    def secret(self, prefix):
        value = f"{prefix}-{secrets.token_hex(12)}"
        self.secrets.add(value)
        return value

    # scripted services
    def account(self, email, player_id, password=None, nickname=None, expires_in=7200, **reply):
        """Scripts a player who can sign in; returns (password, the reply's token)."""
        password = password or self.secret("password")
        self.secrets.add(password)
        token = reply.pop("token", None) or self.secret("token")
        answer = {"token": token, "expires_at": int(time.time()) + expires_in, "player_id": player_id,
                  "nickname": nickname, "game_session_token": self.secret("game-session"), **reply}
        accounts = self.fake.state().get("accounts", {})
        accounts[email] = {"password": password, "reply": answer}
        self.fake.state({"accounts": accounts})
        return password, token

    # the keychain item, read the way any other program would
    def item_text(self):
        r = self.keyring.secret_tool("lookup", "service", IDENTIFIER, "account", "player-session")
        return r.stdout if r.returncode == 0 else None

    def item(self):
        text = self.item_text()
        return None if text is None else json.loads(text)

    def put_item(self, text):
        r = self.keyring.secret_tool("store", "--label=test", "service", IDENTIFIER, "account", "player-session",
                                     input=text)
        self.assertEqual(r.returncode, 0, r.stderr)

    @staticmethod
    def unlock_dev(h, branch):
        h.ok("unlock_dev_mode", {"password": DEV_PASSWORD})
        h.ok("set_branch", {"branch": branch})
