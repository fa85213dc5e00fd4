"""The launcher's own update through the headless host, against the fake release endpoint.

The "installed launcher" is a copy of build/brimvale-ipc in a folder of its own; the newer release
is build/test-bin/brimvale-ipc-next (the same program with the next version), signed at test time
with Debian's minisign and the test key of config/. Every forged package must be refused with the
installed file byte-identical and the host still answering."""
import base64
import fcntl
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import unittest

from install_support import ServicesCase, header
from ipc import ANSWER, IPC_BINARY, IpcHost

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fake-services"))
import minisign_tool  # noqa: E402

BUILD = os.path.dirname(IPC_BINARY)
NEXT_BINARY = os.path.join(BUILD, "test-bin", "brimvale-ipc-next")
PLATFORM = "linux-x86_64"
CURRENT = json.load(open(os.path.join(minisign_tool.ROOT, "manifest", "app.json")))["version"]
# The host's limit on a download that receives nothing, in place of its 30 s, where a test stalls
# one on purpose: the attempt after it, meant to finish, keeps the same limit, and a package host
# starved for a while on a busy machine must not trip it.
STALL_S = 5


def version_of(binary):
    with tempfile.TemporaryDirectory(prefix="brimvale-version-") as home:
        out = subprocess.run([binary], input='{"id":1,"cmd":"plugin:app|version"}\n', capture_output=True,
                             text=True, env={"HOME": home}, check=True).stdout
    return json.loads(out)["value"]


NEXT = version_of(NEXT_BINARY)


def release(version, package="next", **extra):
    entry = {"package": package, **extra.pop("entry", {})}
    return {"version": version, "notes": "Faster starts.", "pub_date": "2025-03-01T09:05:00Z",
            "platforms": {PLATFORM: entry, "linux-aarch64": {"url": "https://example.invalid/x", "signature": ""}},
            **extra}


def lines_of(signature_b64):
    return base64.b64decode(signature_b64).decode().splitlines()


def joined(lines):
    return base64.b64encode(("\n".join(lines) + "\n").encode()).decode()


def with_algorithm(signature_text, algorithm):
    lines = signature_text.splitlines()
    raw = bytearray(base64.b64decode(lines[1]))
    raw[0:2] = algorithm
    lines[1] = base64.b64encode(bytes(raw)).decode()
    return joined(lines)


def with_key_id_of(signature_text, key_file):
    """A signature made by another key, relabelled with the key id of `key_file`."""
    lines = signature_text.splitlines()
    raw = bytearray(base64.b64decode(lines[1]))
    key_line = open(key_file).read().splitlines()[1]
    raw[2:10] = base64.b64decode(key_line)[2:10]
    lines[1] = base64.b64encode(bytes(raw)).decode()
    return joined(lines)


class SelfUpdateCase(ServicesCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other_pub, cls.other_key = minisign_tool.new_key(cls.work)

    def setUp(self):
        self.fake.reset()
        self.host = None
        self.install()

    def install(self):
        """A fresh copy of the current launcher in a folder of its own."""
        self.dir = tempfile.mkdtemp(prefix="app-", dir=self.work)
        self.installed = shutil.copy2(IPC_BINARY, os.path.join(self.dir, "brimvale-ipc"))
        with open(self.installed, "rb") as f:
            self.installed_bytes = f.read()
        self.packages = {"next": NEXT_BINARY}

    def tearDown(self):
        if self.host:
            self.host.close()

    def start(self, *args, binary=None, stall_ms=None, home=None):
        """The host under test; with `home`, another launcher process on that host's files."""
        env = {"BRIMVALE_RELEASE_HOST": self.fake.base_url, "BRIMVALE_NEWS_API_BASE": self.fake.base_url}
        if stall_ms:  # in place of the 30 s without a byte that end a package download
            env["BRIMVALE_HEADLESS_PACKAGE_STALL_MS"] = str(stall_ms)
        host = IpcHost(binary=binary or self.installed, args=args, env=env, home=home)
        if home:
            self.addCleanup(host.close)
        else:
            self.host = host
        return host

    def offer(self, value=None, raw=None, behaviour=None):
        self.fake.state({"launcher_release": value, "launcher_release_raw": raw, "launcher_packages": self.packages,
                         "launcher_package_behaviour": behaviour or {}})

    def package(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        self.packages[name] = path
        return path

    def staged(self, host):
        """The staged packages in the launcher's downloads folder: name -> size."""
        folder = os.path.join(host.launcher_dir, "downloads")
        names = os.listdir(folder) if os.path.isdir(folder) else []
        return {n: os.path.getsize(os.path.join(folder, n)) for n in names
                if n.startswith("launcher-update") and n.endswith(".partial")}

    def progress(self):
        """The (bytes_downloaded, total_bytes) reports so far, taken off the event queue."""
        reports = []
        while not self.host.events.empty():
            event = self.host.events.get()
            self.assertEqual(event["event"], "launcher-update-progress")
            reports.append((event["payload"]["bytes_downloaded"], event["payload"]["total_bytes"]))
        return reports

    def broken_first_attempt(self, after, package="next", entry=None):
        """An attempt of the host under test whose connection breaks after `after` bytes of the
        package: they stay staged."""
        self.fake.set_fault("/launcher-packages/", "drop", after_bytes=after, times=1)
        self.offer(release(NEXT, package=package, entry=entry or {}))
        self.assertIn("launcher update download failed: ", self.host.err("apply_launcher_update", timeout=120))
        self.assertEqual(list(self.staged(self.host).values()), [after])
        self.progress()

    def wait_installed(self, host, rid, timeout=120):
        """Waits until the update that request `rid` asked for is installed (the host's first); the
        request's answer, which only a failure sends, ends the test at once."""
        installed = lambda: any("apply_launcher_update: install complete" in line  # noqa: E731
                                for line in host.stderr_lines)
        try:
            answer = host.wait_output(lambda: host.answered(rid) or installed(), timeout, "the update's install")
        except AssertionError as error:
            self.fail(f"{error}; the log: {host.stderr_lines[-5:]}")
        if answer is not True:
            self.fail(f"the update failed: {answer.get('error')}")

    def apply_installs(self, host):
        self.wait_installed(host, host.send("apply_launcher_update"))

    def assert_restarted_into_next(self, host):
        host.wait_log(f"ipc: headless host version={NEXT}", timeout=120)
        self.assertEqual(host.ok("plugin:app|version"), NEXT)
        with open(self.installed, "rb") as f, open(NEXT_BINARY, "rb") as g:
            self.assertTrue(f.read() == g.read(), "the installed launcher is the new one")
        self.assertEqual(os.listdir(self.dir), ["brimvale-ipc"])
        self.assertEqual(self.staged(host), {})

    def assert_untouched(self):
        with open(self.installed, "rb") as f:
            self.assertTrue(f.read() == self.installed_bytes, "the installed launcher changed")
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".new")], [])
        self.assertEqual(self.host.ok("plugin:app|version"), CURRENT)


class Check(SelfUpdateCase):
    def test_what_the_endpoint_offers(self):
        current = {"version": CURRENT, "current_version": CURRENT}
        cases = [  # offered release (None: the fake's default), expected answer
            (None, None),
            (release(CURRENT), None),
            (release("0.0.1"), None),
            (release(CURRENT + "-rc.1"), None),  # a pre-release ranks below its release
            (release(NEXT), {**current, "version": NEXT, "notes": "Faster starts.", "date": "2025-03-01 9:05:00.0 +00:00:00"}),
            (release(NEXT + "-beta.1"), {**current, "version": NEXT + "-beta.1", "notes": "Faster starts.",
                                         "date": "2025-03-01 9:05:00.0 +00:00:00"}),
            ({**release(NEXT), "notes": None, "pub_date": None}, {**current, "version": NEXT, "notes": "", "date": None}),
            ({"version": NEXT, "platforms": {PLATFORM: {"package": "next"}}},
             {**current, "version": NEXT, "notes": "", "date": None}),
            ({**release(NEXT), "pub_date": "2025-03-01T10:05:00.250+01:00"},
             {**current, "version": NEXT, "notes": "Faster starts.", "date": "2025-03-01 10:05:00.25 +01:00:00"}),
            ({**release(NEXT), "pub_date": "2024-12-31T23:59:59.000000001-05:30"},
             {**current, "version": NEXT, "notes": "Faster starts.", "date": "2024-12-31 23:59:59.000000001 -05:30:00"}),
        ]
        host = self.start()
        for offered, expected in cases:
            with self.subTest(offered=offered):
                self.offer(offered)
                answer = host.ok("check_launcher_update")
                self.assertEqual(answer, expected)
                if expected is None:
                    self.assertEqual(host.err("apply_launcher_update"), "no update available")
        host.wait_log("check_launcher_update: launcher is current")
        host.wait_log(f"check_launcher_update: new launcher available current={CURRENT} next={NEXT}")
        self.assertTrue(host.events.empty())
        self.assert_untouched()

    def test_damaged_or_refused_descriptions_are_errors(self):
        cases = [  # what the endpoint serves, a text of the error
            ({"raw": '{"version": "9.9.9", "platforms": '}, "invalid launcher release: "),
            ({"raw": "x" * (2 << 20)}, "larger than 1048576 bytes"),
            ({"value": release("v9")}, "version is not a semantic version"),
            ({"value": {**release(NEXT), "pub_date": "2025-02-30T00:00:00Z"}}, "pub_date is not an RFC 3339"),
            ({"value": {"version": NEXT, "platforms": {"linux-aarch64": {"url": "https://x.invalid/", "signature": ""}}}},
             "has no package for linux-x86_64"),
            ({"value": release(NEXT, entry={"url": "http://example.com/next"})}, "must be an https address"),
        ]
        host = self.start()
        for served, text in cases:
            with self.subTest(text=text):
                self.offer(**served)
                self.assertIn(text, host.err("check_launcher_update"))
                self.assertIn(text, host.err("apply_launcher_update"))
        self.fake.set_fault("/launcher-releases/", "status", status=503)
        self.assertEqual(host.err("check_launcher_update"), "launcher release endpoint returned status 503")
        host.wait_log("check_launcher_update: launcher release endpoint returned status 503")
        self.assert_untouched()


class Apply(SelfUpdateCase):
    def test_forged_packages_are_refused_with_nothing_replaced(self):
        genuine = minisign_tool.sign(NEXT_BINARY, minisign_tool.release_comment(NEXT, PLATFORM))
        lines = genuine.splitlines()
        flipped = bytearray(open(NEXT_BINARY, "rb").read())
        flipped[len(flipped) // 2] ^= 0x01
        self.package("flipped", bytes(flipped))
        text = self.package("text", b"#!/bin/sh\necho not the launcher\n")
        other = minisign_tool.sign(NEXT_BINARY, minisign_tool.release_comment(NEXT, PLATFORM), key=self.other_key)
        cases = [  # name, package, signature (None: signed by the fake), a text of the error
            ("no signature", "next", "", "has no signature"),
            ("not base64", "next", "!!not base64!!", "signature is malformed: not base64"),
            ("truncated file", "next", joined(lines[:2]), "signature is malformed: not the four lines"),
            ("truncated signature", "next", joined([lines[0], lines[1][:40], lines[2], lines[3]]),
             "signature is malformed: the signature line is damaged"),
            ("truncated global signature", "next", joined([lines[0], lines[1], lines[2], lines[3][:-8]]),
             "signature is malformed: the global signature is damaged"),
            ("unknown algorithm", "next", with_algorithm(genuine, b"EX"), "signed with an unknown algorithm"),
            ("another key", "next", minisign_tool.encode(other), "signed by another key"),
            ("another key, our key id", "next", with_key_id_of(other, minisign_tool.TEST_PUBLIC_KEY),
             "signature does not match the package"),
            ("flipped byte", "flipped", minisign_tool.encode(genuine), "signature does not match the package"),
            ("edited trusted comment", "next",
             joined([lines[0], lines[1], lines[2] + " admin", lines[3]]), "trusted comment does not verify"),
            ("signed for another release", "next",
             minisign_tool.encode(minisign_tool.sign(NEXT_BINARY, minisign_tool.release_comment("0.0.1", PLATFORM))),
             f"signature is not for version {NEXT} on {PLATFORM}"),
            ("signed, but not a launcher", "text", None, "not a launcher executable"),
        ]
        host = self.start()
        for name, package, signature, error in cases:
            with self.subTest(name):
                entry = {} if signature is None else {"signature": signature}
                self.offer(release(NEXT, package=package, entry=entry))
                self.assertIn(error, host.err("apply_launcher_update", timeout=120))
                self.assert_untouched()
        host.wait_log("apply_launcher_update: install failed: ")
        self.assertEqual(self.staged(host), {})

    def test_the_trusted_comment_must_be_exactly_this_release(self):
        exact = minisign_tool.release_comment(NEXT, PLATFORM)
        cases = [  # the signed trusted comment, whether it is accepted
            (f"{PLATFORM} {NEXT}", False),
            (f"brimvale {PLATFORM} {NEXT}", False),
            (f"{NEXT} brimvale {PLATFORM}", False),
            (f"{exact} admin", False),
            (f"release {exact}", False),
            (f"x{exact}", False),
            (f"{exact}x", False),
            (f"brimvale  {NEXT} {PLATFORM}", False),
            (f"Brimvale {NEXT} {PLATFORM}", False),
            (f"brimvale {NEXT}.1 {PLATFORM}", False),
            (f"brimvale 0.0.1 {PLATFORM}", False),
            (f"brimvale {NEXT} linux-aarch64", False),
            (exact, True),
        ]
        host = self.start()
        for comment, accepted in cases:
            with self.subTest(comment):
                signature = minisign_tool.encode(minisign_tool.sign(NEXT_BINARY, comment))
                self.offer(release(NEXT, entry={"signature": signature}))
                if accepted:
                    host.send("apply_launcher_update")
                    self.assert_restarted_into_next(host)
                else:
                    self.assertEqual(host.err("apply_launcher_update", timeout=120),
                                     f"the launcher update's signature is not for version {NEXT} on {PLATFORM}")
                    self.assert_untouched()
                    self.assertEqual(self.staged(host), {})

    def test_downloads_that_break_or_grow_too_large(self):
        cases = [  # package behaviour or fault, a text of the error
            ({"behaviour": {"next": {"announce": 300 << 20}}}, "package is larger than 268435456 bytes"),
            ({"fault": ("/launcher-packages/", "drop", {"after_bytes": 1000})}, "launcher update download failed: "),
            ({"fault": ("/launcher-packages/", "status", {"status": 404})}, "download returned status 404"),
        ]
        host = self.start()
        for how, text in cases:
            with self.subTest(text=text):
                self.fake.clear_faults()
                self.offer(release(NEXT), behaviour=how.get("behaviour"))
                if "fault" in how:
                    path, kind, options = how["fault"]
                    self.fake.set_fault(path, kind, **options)
                self.assertIn(text, host.err("apply_launcher_update", timeout=120))
                self.assert_untouched()

    def test_the_key_and_address_credentials_stay_out_of_logs_and_errors(self):
        address = self.fake.base_url.replace("http://", "http://player:s3cret-word@") + "/launcher-packages/none"
        self.offer(release(NEXT, entry={"url": address}))
        host = self.start()
        error = host.err("apply_launcher_update")
        self.assertIn("download returned status 404", error)
        host.ok("check_launcher_update")
        host.wait_log("check_launcher_update: new launcher available")
        key_file = open(minisign_tool.TEST_PUBLIC_KEY).read()
        for secret in ("s3cret-word", key_file.splitlines()[1], minisign_tool.as_config_value(minisign_tool.TEST_PUBLIC_KEY)):
            self.assertNotIn(secret, error)
            self.assertFalse([line for line in host.stderr_lines if secret in line], secret)

    def test_a_slow_link_finishes(self):
        # 96 KiB at 9 KiB/s (4 KiB every 450 ms) takes over ten seconds, twice the five seconds
        # without a byte that end an attempt here; each pause leaves it four and a half seconds to
        # spare. Signed, but not an executable: refused only once the whole package has arrived and
        # its signature holds.
        size = 96 << 10
        self.package("slow", b"#!" + bytes(i % 251 for i in range(size - 2)))
        self.offer(release(NEXT, package="slow"))
        self.fake.set_fault("/launcher-packages/", "slow", chunk_bytes=4096, chunk_ms=450)
        host = self.start(stall_ms=STALL_S * 1000)
        self.assertIn("not a launcher executable", host.err("apply_launcher_update", timeout=120))
        # Reported on the way, not only at the end (how many pieces each read takes is the host's
        # speed; one report per piece is the next test's).
        reports = self.progress()
        self.assertGreaterEqual(len(reports), 2, reports)
        self.assertEqual(reports, sorted(set(reports)), "the count only grows")
        self.assertEqual({total for _, total in reports}, {size})
        self.assertEqual(reports[-1], (size, size))
        self.assertEqual(len(self.fake.requests("/launcher-packages/")), 1)
        self.assert_untouched()

    def test_progress_after_every_chunk_with_and_without_a_length(self):
        # Each piece is sent once the report of the one before has come: one report per piece
        # however slow the host or the package host, and none for two pieces at once.
        self.package("small", b"\x7fEL" + b"x" * 347)  # signed, but not a whole executable
        cases = [  # behaviour, expected (bytes_downloaded, total_bytes) reports
            ({"chunks": [100, 200, 50]}, [(100, 350), (300, 350), (350, 350)]),
            ({"chunks": [100, 200, 50], "unknown_length": True}, [(100, 0), (300, 0), (350, 0)]),
        ]
        host = self.start()
        for behaviour, expected in cases:
            with self.subTest(behaviour=behaviour):
                self.offer(release(NEXT, package="small"), behaviour={"small": behaviour})
                # After each piece the reply waits for the test (the pause is only a backstop).
                self.fake.set_fault("/launcher-packages/", "slow", chunk_ms=600_000, name="next piece", times=1)
                applied = host.send("apply_launcher_update")
                for report in expected:
                    event = host.next_event()
                    self.assertEqual(event["event"], "launcher-update-progress")
                    self.assertEqual((event["payload"]["bytes_downloaded"], event["payload"]["total_bytes"]), report)
                    self.fake.release("next piece", once=True)
                answer = host.wait(applied)
                self.assertIn("not a launcher executable", answer.get("error", ""), answer)
                self.assertEqual(self.progress(), [], "no report beyond one per piece")
        host.wait_log("apply_launcher_update: download finished, installing")

    def test_no_write_access_to_the_launchers_folder(self):
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("running as root without setpriv")
            # The folder belongs to root; the launcher runs as nobody, as a user under a system install would.
            os.chmod(self.work, 0o755)
            os.chmod(self.dir, 0o755)
            home = tempfile.mkdtemp(prefix="home-", dir=self.work)
            os.chmod(home, 0o777)
            binary = "setpriv"
            args = ("--reuid=65534", "--regid=65534", "--clear-groups", self.installed)
        else:
            os.chmod(self.dir, 0o555)
            home, binary, args = None, None, ()
        self.offer(release(NEXT))
        self.host = IpcHost(binary=binary, args=args, home=home,
                            env={"BRIMVALE_RELEASE_HOST": self.fake.base_url})
        try:
            error = self.host.err("apply_launcher_update")
            self.assertIn(f"no write access to its folder {self.dir}", error)
            self.assertIn("system-wide install", error)
            self.assertEqual(self.fake.requests("/launcher-packages/"), [], "nothing was downloaded")
            self.assert_untouched()
        finally:
            os.chmod(self.dir, 0o755)


    def test_a_folder_with_something_in_it_where_the_new_launcher_is_named(self):
        # Not the launcher's to remove: the update names it, downloads nothing, and goes ahead once
        # it is moved away.
        folder = self.installed + ".new"
        os.mkdir(folder)
        with open(os.path.join(folder, "notes"), "wb") as f:
            f.write(b"the user's")
        self.offer(release(NEXT))
        host = self.start()
        self.assertEqual(host.err("apply_launcher_update"),
                         f"the launcher cannot update itself: {folder} is a folder that is not empty; "
                         "move it out of the way")
        self.assertEqual(self.fake.requests("/launcher-packages/"), [], "nothing was downloaded")
        with open(os.path.join(folder, "notes"), "rb") as f:
            self.assertEqual(f.read(), b"the user's")
        shutil.move(folder, tempfile.mkdtemp(prefix="moved-", dir=self.work))
        host.send("apply_launcher_update")
        self.assert_restarted_into_next(host)


class Restart(SelfUpdateCase):
    def test_a_signed_newer_launcher_replaces_this_one_and_answers(self):
        legacy = minisign_tool.sign(NEXT_BINARY, minisign_tool.release_comment(NEXT, PLATFORM), legacy=True)
        for name, entry in [("prehashed", {}), ("legacy", {"signature": minisign_tool.encode(legacy)})]:
            with self.subTest(name):
                self.install()
                self.offer(release(NEXT, entry=entry))
                host = self.start("--minimized")
                self.assertEqual(host.ok("plugin:app|version"), CURRENT)
                host.send("apply_launcher_update")
                # The new image announces itself on the same standard error, in the same process,
                # and answers on the same streams.
                host.wait_log(f"ipc: headless host version={NEXT}", timeout=120)
                self.assertEqual(host.ok("plugin:app|version"), NEXT)
                with open(f"/proc/{host.proc.pid}/cmdline", "rb") as f:
                    self.assertEqual(f.read().split(b"\0")[1:-1], [b"--minimized"])
                with open(self.installed, "rb") as f, open(NEXT_BINARY, "rb") as g:
                    self.assertTrue(f.read() == g.read(), "the installed launcher is the new one")
                # Read-only from its creation: only the installing descriptor wrote to it.
                self.assertEqual(os.stat(self.installed).st_mode & 0o777, 0o555)
                self.assertEqual(os.listdir(self.dir), ["brimvale-ipc"])
                self.assertIsNone(host.ok("check_launcher_update"))
                steps = [line.split("apply_launcher_update: ")[1] for line in host.stderr_lines
                         if "apply_launcher_update: " in line]
                self.assertEqual(steps, ["invoked", f"downloading current={CURRENT} next={NEXT}",
                                         "download finished, installing", "install complete, restarting"])
                host.close()
                self.host = None

    def test_the_update_is_reported_before_the_restart_and_a_failed_report_stops_nothing(self):
        for name, fault in [("reported", None), ("report refused", 500)]:
            with self.subTest(name):
                self.install()
                self.fake.reset()
                if fault:
                    self.fake.set_fault("/api/launcher-telemetry", "status", status=fault)
                self.offer(release(NEXT))
                host = self.start()
                host.send("apply_launcher_update")
                host.wait_log(f"ipc: headless host version={NEXT}", timeout=120)
                sent = [json.loads(r["body"]) for r in self.fake.requests("/api/launcher-telemetry")]
                self.assertEqual([b["event_name"] for b in sent], ["update_success"])
                self.assertEqual(sent[0]["app_version"], CURRENT)
                # Awaited before the new image starts: the old image's log says how it went.
                old_image = host.stderr_lines[:next(i for i, line in enumerate(host.stderr_lines)
                                                    if f"ipc: headless host version={NEXT}" in line)]
                failed = [line for line in old_image if "launcher telemetry: update_success failed: " in line]
                self.assertEqual(len(failed), 1 if fault else 0, failed)
                host.close()
                self.host = None


class Resume(SelfUpdateCase):
    """A download that stops on the way keeps what arrived; the next attempt asks only for the rest,
    and installs nothing but the signed package, whatever the host answers."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        comment = minisign_tool.release_comment(NEXT, PLATFORM)
        cls.signature = minisign_tool.encode(minisign_tool.sign(NEXT_BINARY, comment))
        cls.legacy = minisign_tool.encode(minisign_tool.sign(NEXT_BINARY, comment, legacy=True))
        cls.size = os.path.getsize(NEXT_BINARY)
        cls.half = cls.size // 2
        cls.next_bytes = open(NEXT_BINARY, "rb").read()

    def stalled_first_attempt(self, host, after, behaviour=None):
        """The host's first attempt stalls after `after` bytes until its own limit on a lack of
        bytes ends it (the package host sends nothing more until the test lets it close)."""
        self.fake.set_fault("/launcher-packages/", "stall", after_bytes=after, ms=600_000, times=1, name="stall")
        self.offer(release(NEXT, entry={"signature": self.signature}), behaviour=behaviour)
        self.assertEqual(host.err("apply_launcher_update", timeout=120),
                         f"launcher update download failed: request timed out: nothing received for {STALL_S} s")
        self.fake.release("stall")
        self.assertEqual(list(self.staged(host).values()), [after])
        self.assert_untouched()
        self.progress()

    def ranges_asked(self):
        return [header(r, "Range") for r in self.fake.requests("/launcher-packages/")]

    def test_a_range_reply_longer_than_its_range_ends_where_the_range_does(self):
        # Whatever follows the announced end (here a mebibyte) is neither written nor counted.
        host = self.start()
        self.broken_first_attempt(self.half, entry={"signature": self.signature})
        self.offer(release(NEXT, entry={"signature": self.signature}), behaviour={"next": {"overlong": 1 << 20}})
        self.apply_installs(host)
        self.assert_restarted_into_next(host)
        self.assertEqual(self.ranges_asked(), [None, f"bytes={self.half}-"])
        reports = self.progress()
        self.assertEqual(reports[0], (self.half, self.size))
        self.assertEqual(reports[-1], (self.size, self.size))

    def test_a_stalled_download_resumes_where_it_stopped(self):
        host = self.start(stall_ms=STALL_S * 1000)
        self.stalled_first_attempt(host, self.half)
        host.send("apply_launcher_update")
        self.assert_restarted_into_next(host)
        self.assertEqual(self.ranges_asked(), [None, f"bytes={self.half}-"])
        reports = self.progress()
        self.assertEqual(reports[0], (self.half, self.size))
        self.assertEqual(reports[-1], (self.size, self.size))

    def test_what_the_host_answers_to_the_rest(self):
        shorter = self.package("shorter", self.next_bytes[:self.half - 1000])
        changed = bytearray(self.next_bytes)
        changed[-1000] ^= 0x01
        changed = self.package("changed", bytes(changed))
        whole = [None, f"bytes={self.size}-"]
        cases = [  # name, bytes of the stalled attempt, what changes, ranges asked, installed
            ("the whole package again (200)", self.half, {"behaviour": {"next": {"ignore_range": True}}},
             [None, f"bytes={self.half}-"], True),
            ("a range that starts elsewhere", self.half, {"behaviour": {"next": {"range_from": 1000}}},
             [None, f"bytes={self.half}-", None], True),
            ("nothing left: the staged bytes are the whole package (416)", self.size,
             {"first": {"next": {"unknown_length": True}}}, whole, True),
            ("another signature: another package, asked for in full", self.half, {"signature": self.legacy},
             [None, None], True),
            ("a shorter file under the same name (416)", self.half, {"package": shorter},
             [None, f"bytes={self.half}-", None], False),
            ("a changed file under the same name", self.half, {"package": changed},
             [None, f"bytes={self.half}-"], False),
        ]
        for name, after, change, ranges, installed in cases:
            with self.subTest(name):
                self.install()
                self.fake.reset()
                host = self.start(stall_ms=STALL_S * 1000)
                self.stalled_first_attempt(host, after, behaviour=change.get("first"))
                if "package" in change:
                    self.packages["next"] = change["package"]
                self.offer(release(NEXT, entry={"signature": change.get("signature", self.signature)}),
                           behaviour=change.get("behaviour"))
                if installed:
                    host.send("apply_launcher_update")
                    self.assert_restarted_into_next(host)
                else:
                    self.assertEqual(host.err("apply_launcher_update", timeout=120),
                                     "the launcher update's signature does not match the package")
                    self.assert_untouched()
                    self.assertEqual(self.staged(host), {})
                self.assertEqual(self.ranges_asked(), ranges)
                host.close()
                self.host = None


class SharedFiles(SelfUpdateCase):
    """Two launcher processes of one user on one data folder and one executable (a home folder that
    two machines share, a start where the single-instance guard could not run)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The next launcher followed by 48 MiB it never reads (it runs all the same): a package of a
        # real launcher's size.
        cls.big = os.path.join(cls.work, "big")
        with open(NEXT_BINARY, "rb") as f, open(cls.big, "wb") as out:
            out.write(f.read() + os.urandom(48 << 20))
        cls.big_size = os.path.getsize(cls.big)

    def wait_downloaded(self, host, at, what):
        """Waits until `host` reports `at` bytes of its download (where the package host holds it):
        it has taken the update lock and staged them."""
        while True:
            try:
                event = host.next_event("launcher-update-progress")
            except queue.Empty:
                self.fail(f"{what} reported no progress for {ANSWER:.0f} s before {at} bytes")
            if event["payload"]["bytes_downloaded"] >= at:
                return

    def answer_unless_downloading(self, host):
        """The answer to `host`'s update request; None as soon as that process reports a download
        of its own instead (which the package host holds a little way in)."""
        rid = host.send("apply_launcher_update")
        host.wait_output(lambda: host.answered(rid) or not host.events.empty(),
                         what="the second process's answer or its own download")
        return host.answered(rid)

    def test_a_second_name_of_the_held_lock_file_keeps_it_held(self):
        # A backup tool's hard link to the lock file, or `cp -al` of the home folder, made while the
        # first process's update holds the lock.
        first = self.start()
        second = self.start(home=first.home)
        self.assertEqual(second.ok("plugin:app|version"), CURRENT)
        # The first process's download pauses half-way; the second's, if it gets one, a quarter in.
        half = os.path.getsize(NEXT_BINARY) // 2
        self.offer(release(NEXT), behaviour={"next": {"hold": [half, half // 2]}})
        self.addCleanup(self.fake.state, {"launcher_package_release": [0, 1]})
        applied = first.send("apply_launcher_update")
        self.wait_downloaded(first, half, "the first process's download")
        backup = tempfile.mkdtemp(prefix="backup-", dir=self.work)
        os.link(os.path.join(first.launcher_dir, "downloads", "launcher-update.lock"),
                os.path.join(backup, "launcher-update.lock"))
        answer = self.answer_unless_downloading(second)
        self.assertEqual((answer or {}).get("error"), "launcher update already in progress", answer)
        self.fake.state({"launcher_package_release": [0]})
        self.wait_installed(first, applied)
        first.wait_log(f"ipc: headless host version={NEXT}", timeout=120)
        with open(self.installed, "rb") as f, open(NEXT_BINARY, "rb") as g:
            self.assertTrue(f.read() == g.read(), "the installed launcher is not the signed package")
        self.assertEqual(len(self.fake.requests("/launcher-packages/")), 1, "the second process asked for nothing")
        self.assertEqual(os.listdir(self.dir), ["brimvale-ipc"])
        self.assertEqual(os.listdir(backup), ["launcher-update.lock"])

    def test_a_second_process_resuming_the_same_package_leaves_the_first_ones_bytes_alone(self):
        self.packages["big"] = self.big
        quarter = self.big_size // 4
        first = self.start()
        self.broken_first_attempt(2 * quarter, package="big")
        second = self.start(home=first.home)
        self.assertEqual(second.ok("plugin:app|version"), CURRENT)
        # Each asks for the rest of the staged bytes; the host sends the whole package instead. The
        # first process's reply pauses three quarters in, the second's (if it gets one) a quarter in.
        self.offer(release(NEXT, package="big"),
                   behaviour={"big": {"ignore_range": True, "hold": [3 * quarter, quarter]}})
        self.addCleanup(self.fake.state, {"launcher_package_release": [0, 1]})
        applied = first.send("apply_launcher_update")
        self.wait_downloaded(first, 3 * quarter, "the first process's download")
        answer = self.answer_unless_downloading(second)
        # The first process finishes its download while the second's is still under way.
        self.fake.state({"launcher_package_release": [0]})
        self.wait_installed(first, applied)
        with open(self.installed, "rb") as f, open(self.big, "rb") as g:
            self.assertTrue(f.read() == g.read(), "the installed launcher is not the signed package")
        first.wait_log(f"ipc: headless host version={NEXT}", timeout=120)
        self.assertEqual((answer or {}).get("error"), "launcher update already in progress", answer)
        self.assertEqual(len(self.fake.requests("/launcher-packages/")), 2, "the second process asked for nothing")
        self.assertEqual(os.listdir(self.dir), ["brimvale-ipc"])
        self.assertEqual(self.staged(first), {})


class StagingPath(SelfUpdateCase):
    def test_what_stands_where_an_update_keeps_its_files_is_never_followed(self):
        # Where the package is staged, what stands there is removed; where the lock belongs, nothing
        # is ever removed (another attempt may hold it): it is locked where it stands, and a link,
        # which cannot be, stops the update with an error that names it.
        elsewhere = tempfile.mkdtemp(prefix="elsewhere-", dir=self.work)
        kept = os.path.join(elsewhere, "kept")
        with open(kept, "wb") as f:
            f.write(b"not the launcher's to touch")

        def folder(path):
            os.makedirs(os.path.join(path, "inner"))
            with open(os.path.join(path, "inner", "file"), "wb") as f:
                f.write(b"x" * 1000)
            os.symlink(kept, os.path.join(path, "inner", "link"))
            os.symlink(elsewhere, os.path.join(path, "folder-link"))

        forms = [  # name, how it is made, whether it is a link
            ("a link to a file", lambda path: os.symlink(kept, path), True),
            ("a link to a folder", lambda path: os.symlink(elsewhere, path), True),
            ("a dangling link", lambda path: os.symlink(os.path.join(elsewhere, "none"), path), True),
            ("another name of a file elsewhere", lambda path: os.link(kept, path), False),
            ("a FIFO", os.mkfifo, False),
            ("a folder holding links out", folder, False),
        ]
        for where in ("staged package", "update lock"):
            for name, make, link in forms:
                with self.subTest(f"{where}: {name}"):
                    self.install()
                    self.fake.reset()
                    host = self.start()
                    downloads = os.path.join(host.launcher_dir, "downloads")
                    if where == "staged package":
                        self.fake.set_fault("/launcher-packages/", "drop", after_bytes=1000, times=1)
                        self.offer(release(NEXT))
                        self.assertIn("download failed", host.err("apply_launcher_update", timeout=120))
                        [path] = [os.path.join(downloads, n) for n in self.staged(host)]
                        os.remove(path)
                    else:
                        os.makedirs(downloads)
                        path = os.path.join(downloads, "launcher-update.lock")
                        self.offer(release(NEXT))
                    make(path)
                    if where == "update lock" and link:
                        self.assertEqual(host.err("apply_launcher_update", timeout=120),
                                         f"the launcher cannot update itself: {path} cannot serve as its update lock "
                                         "(a symbolic link); remove it")
                        self.assertTrue(os.path.islink(path))
                        self.assertEqual(self.fake.requests("/launcher-packages/"), [], "nothing downloaded")
                        self.assert_untouched()
                    else:
                        self.apply_installs(host)
                        self.assert_restarted_into_next(host)
                        self.assertIsNone(header(self.fake.requests("/launcher-packages/")[-1], "Range"),
                                          "nothing taken from what stood there")
                        if where == "update lock":
                            self.assertTrue(os.path.lexists(path), "what served as the lock stays where it stood")
                    self.assertEqual(sorted(os.listdir(elsewhere)), ["kept"])
                    with open(kept, "rb") as f:
                        self.assertEqual(f.read(), b"not the launcher's to touch")
                    host.close()
                    self.host = None


class Leftover(SelfUpdateCase):
    def test_an_update_killed_before_it_finished_leaves_nothing_after_the_next_start(self):
        elsewhere = self.package("elsewhere", b"not the launcher's to remove")
        new = self.installed + ".new"
        previous = self.installed + ".previous"

        def a_file(leftover):
            with open(leftover, "wb") as f:
                f.write(open(NEXT_BINARY, "rb").read(os.path.getsize(NEXT_BINARY) // 2))

        forms = [("a partly written launcher", new, a_file), ("a link", new, lambda path: os.symlink(elsewhere, path)),
                 ("an empty folder", new, os.mkdir),
                 # Killed after the new launcher took the place of the previous one, kept by a second name.
                 ("the previous launcher", previous, lambda path: shutil.copy2(IPC_BINARY, path))]
        for name, leftover, make in forms:
            with self.subTest(name):
                make(leftover)
                host = self.start()
                host.wait_log(f"startup: removed {leftover} left by an interrupted launcher update")
                self.assertFalse(os.path.lexists(leftover))
                self.assertTrue(os.path.isfile(elsewhere))
                self.assert_untouched()
                host.close()
                self.host = None

    def test_the_new_file_of_an_update_under_way_in_another_process_is_left_to_it(self):
        leftover = self.installed + ".new"
        with open(leftover, "wb") as f:
            f.write(b"being written by another launcher process")
        home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        downloads = os.path.join(home, ".local", "share", "Brimvale", "Launcher", "downloads")
        os.makedirs(downloads)
        with open(os.path.join(downloads, "launcher-update.lock"), "ab") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # that process's update
            host = self.start(home=home)
            self.assertEqual(host.ok("plugin:app|version"), CURRENT)  # answered once the start-up repair ran
            self.assertTrue(os.path.isfile(leftover))
            host.close()
        # Once that update has ended, the next start takes the file away.
        host = self.start(home=home)
        host.wait_log(f"startup: removed {leftover} left by an interrupted launcher update")
        self.assertFalse(os.path.lexists(leftover))


if __name__ == "__main__":
    unittest.main()
