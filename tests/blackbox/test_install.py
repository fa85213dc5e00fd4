"""Installing and updating the game through the headless host against the fake services: the
update check, the install run with its events, resumed and re-fetched downloads, the atomic swap,
the integrity check, uninstall and reset."""
import base64
import json
import os
import re
import shutil
import socket
import tempfile
import unittest
import zipfile
from urllib.parse import quote

from install_support import InstallCase, header, sha256_of, snapshot, PLATFORM
from loopback_site import LoopbackSite, log_file_text

V1 = {"Brimvale.app/Contents/MacOS/Brimvale": (b"#!/bin/sh\necho v1\n", 0o755),
      "data/world.dat": b"w" * 5000, "only-in-v1.txt": b"gone after the update"}
V2 = {"Brimvale.app/Contents/MacOS/Brimvale": (b"#!/bin/sh\necho v2\n", 0o755),
      "data/world.dat": b"W" * 7000, "data/new.dat": b"new in v2"}


def contents(files):
    return {name: value[0] if isinstance(value, tuple) else value for name, value in files.items()}


def refused_port(case):
    """A loopback port that refuses every connection until the test ends: bound by the test and
    never listened on, so that no other process can take it meanwhile."""
    held = socket.socket()
    case.addCleanup(held.close)
    held.bind(("127.0.0.1", 0))
    return held.getsockname()[1]


class UpdateCheck(InstallCase):
    def installed(self, version):
        os.makedirs(self.host.launcher_dir, exist_ok=True)
        with open(self.state_file(), "w") as f:
            f.write('{"installed_version": "%s", "installed_platform": "%s", "installed_path": "/g",'
                    ' "last_check_utc": "t"}' % (version, PLATFORM))

    def test_status_table(self):
        v1 = self.archive("v1.zip", V1)
        cases = [
            # (name, installed version, release version or None, expected kind)
            ("release, nothing installed", None, "1.0", "not_installed"),
            ("no release, nothing installed", None, None, "not_installed"),
            ("same version", "1.0", "1.0", "up_to_date"),
            ("other version, even lower or by case", "1.0", "0.9", "update_available"),
            ("case differs", "1.0-rc", "1.0-RC", "update_available"),
            ("installed, no release", "1.0", None, "no_release_yet"),
        ]
        for name, installed, release, kind in cases:
            with self.subTest(name):
                if os.path.exists(self.state_file()):
                    os.remove(self.state_file())
                if installed:
                    self.installed(installed)
                if release:
                    self.publish(release, v1)
                else:
                    self.fake.state({"releases": {}})
                status = self.host.ok("check_for_update")
                self.assertEqual(status["kind"], kind)
                if kind == "not_installed":
                    self.assertEqual(status["manifest"] and status["manifest"]["version"], release)
                if kind == "up_to_date":
                    self.assertEqual(list(status), ["kind", "installed_version", "installed_path", "checked_at", "manifest"])
                    self.assertEqual(status["manifest"]["sha256"], sha256_of(v1))
                if kind in ("update_available", "no_release_yet"):
                    self.assertEqual(status["installed"]["installed_version"], installed)
                    self.assertIsNone(status["installed"]["file_manifest"])

    def test_network_errors_keep_the_installed_state(self):
        self.installed("1.0")
        self.publish("1.1", self.archive("v.zip", V1))
        self.write_settings(dev_mode_unlocked=True, branch="test")
        cases = [
            ("token rejected", {"branch_tokens": {"test": "0" * 64}}, "branch token rejected: server returned 401"),
            ("branch not configured", {"unconfigured_branches": ["test"]}, "branch not configured on the server"),
        ]
        for name, state, message in cases:
            with self.subTest(name):
                self.fake.reset()
                self.fake.state(state)
                status = self.host.ok("check_for_update")
                self.assertEqual(status["kind"], "network_error")
                self.assertEqual(status["message"], message)
                self.assertIsNone(status["installed"], "nothing is installed on the test branch")
                self.assertEqual(len(self.fake.requests("/api/launcher/manifest")), 1, "never retried")

        self.write_settings(branch="prod")
        with self.subTest("server error, retried once"):
            self.fake.reset()
            self.fake.set_fault("/api/launcher/manifest", "status", status=503)
            status = self.host.ok("check_for_update")
            self.assertEqual(status["message"], "manifest fetch returned unexpected status 503")
            self.assertEqual(status["installed"]["installed_version"], "1.0")
            self.assertEqual(len(self.fake.requests("/api/launcher/manifest")), 2)
        with self.subTest("wrong platform"):
            self.fake.reset()
            self.publish("1.1", self.archive("v.zip", V1), platform="macos-Universal")
            status = self.host.ok("check_for_update")
            self.assertEqual(status["message"],
                             "manifest platform mismatch: requested macos-universal, got macos-Universal")
        with self.subTest("server unreachable"):
            unreachable = self.start_host(self.host.home, f"http://127.0.0.1:{refused_port(self)}")
            status = unreachable.ok("check_for_update")
            self.assertEqual(status["kind"], "network_error")
            self.assertTrue(status["message"].startswith("HTTP error: could not connect"), status["message"])
            self.assertEqual(status["installed"]["installed_version"], "1.0")
        with self.subTest("not a URL"):
            status = self.start_host(self.host.home, "not a url").ok("check_for_update")
            self.assertTrue(status["message"].startswith("URL build error: "), status["message"])

    def test_damaged_state_file_fails_without_a_request(self):
        os.makedirs(self.host.launcher_dir, exist_ok=True)
        with open(self.state_file(), "w") as f:
            f.write('{"installed_version": "1.0"}')
        for cmd in ("check_for_update", "verify_install"):
            self.assertTrue(self.host.err(cmd).startswith("invalid state JSON: missing field `installed_platform`"))
        self.assertEqual(self.fake.requests("/api/launcher/manifest"), [])

    def test_branch_token_stays_with_its_origin(self):
        self.publish("2.0", self.archive("t.zip", V1), branch="test")
        self.write_settings(dev_mode_unlocked=True, branch="test")
        port = self.fake.base_url.rsplit(":", 1)[1]

        # Same origin: the token follows the redirect and the release is served.
        self.fake.state({"manifest_redirect": f"http://127.0.0.1:{port}"})
        self.assertEqual(self.host.ok("check_for_update")["manifest"]["branch"], "test")
        first, mirrored = self.fake.requests("/api/launcher/manifest") + self.fake.requests("/mirror/")
        self.assertTrue(header(first, "Authorization").startswith("Bearer "))
        self.assertEqual(header(mirrored, "Authorization"), header(first, "Authorization"))

        # Another origin (same server, other host name): the token is not sent there.
        self.fake.reset()
        self.publish("2.0", self.archive("t.zip", V1), branch="test")
        self.fake.state({"manifest_redirect": f"http://localhost:{port}"})
        status = self.host.ok("check_for_update")
        self.assertEqual(status["message"], "branch token rejected: server returned 401")
        mirrored = self.fake.requests("/mirror/")
        self.assertEqual(len(mirrored), 1)
        self.assertIsNone(header(mirrored[0], "Authorization"))

    def test_public_test_sends_no_token(self):
        self.write_settings(branch="public_test")
        self.fake.set_fault("/api/launcher/manifest", "status", status=401)
        status = self.host.ok("check_for_update")
        self.assertEqual(status["message"], "manifest fetch returned unexpected status 401")
        self.assertIsNone(header(self.fake.requests("/api/launcher/manifest")[0], "Authorization"))


class InstallRun(InstallCase):
    def test_first_install_then_update_swaps_the_whole_tree(self):
        v1 = self.archive("game-1.0.zip", V1)
        self.publish("1.0", v1)
        self.assertIsNone(self.host.ok("start_update"))

        events = self.progress_events()
        size = os.path.getsize(v1)
        self.assertEqual(events[0], {"bytes_downloaded": 0, "total_bytes": size, "phase": "download"})
        self.assertEqual(events[-3:], [{"bytes_downloaded": size, "total_bytes": size, "phase": "download"},
                                       {"bytes_downloaded": size, "total_bytes": size, "phase": "verify"},
                                       {"bytes_downloaded": 0, "total_bytes": 0, "phase": "extract"}])
        tree = snapshot(self.game)
        self.assertEqual(tree["data/world.dat"], V1["data/world.dat"])
        self.assertTrue(os.access(os.path.join(self.game, "Brimvale.app/Contents/MacOS/Brimvale"), os.X_OK))
        state = self.read_state()
        self.assertEqual(list(state), ["installed_version", "installed_platform", "installed_path", "last_check_utc",
                                       "file_manifest"])
        self.assertEqual((state["installed_version"], state["installed_platform"], state["installed_path"]),
                         ("1.0", PLATFORM, self.game))
        self.assertEqual([e["path"] for e in state["file_manifest"]], sorted(k for k in V1))
        self.assertEqual(os.listdir(self.downloads()), [], "the archive is deleted after the install")
        self.assertEqual(self.host.ok("verify_install"), {"kind": "ok", "files_checked": 3})
        self.assertEqual(self.host.ok("check_for_update")["kind"], "up_to_date")

        self.publish("2.0", self.archive("game-2.0.zip", V2))
        self.assertEqual(self.host.ok("check_for_update")["kind"], "update_available")
        self.assertIsNone(self.host.ok("start_update"))
        self.assertEqual(snapshot(self.game), contents(V2), "files only in 1.0 are gone")
        self.assertEqual(sorted(os.listdir(self.host.install_root)), ["Game", "Launcher"])
        self.assertEqual(self.read_state()["installed_version"], "2.0")

    def test_credentials_in_the_archive_address_reach_neither_its_file_nor_the_log(self):
        # The archive's address has no path: its file is named after the rest of the address. The
        # site serves the archive at every path, so that a password holding a raw "/" or "?" (sent
        # as the path or the query) still gets it.
        archive = self.archive("g.zip", V1)
        with open(archive, "rb") as f:
            data = f.read()
        site = LoopbackSite(data)
        self.addCleanup(site.close)
        origin = f"127.0.0.1:{site.port}"
        cases = [
            # (name, address, user, password, whether curl sends them as "Authorization: Basic")
            ("user and password", f"http://pl4yer:hunt3r2@{origin}", "pl4yer", "hunt3r2", True),
            ("percent-encoded", f"http://pl%40y%2Fer:hunt%2F3r%3F2%23@{origin}", "pl@y/er", "hunt/3r?2#", True),
            ("a user name alone", f"http://pl4yer@{origin}", "pl4yer", "", True),
            # curl reads the user name as the host and the password's start as its port.
            ("a raw '/' in the password", f"http://localhost:{site.port}/hunt3r2@{origin}", "localhost",
             f"{site.port}/hunt3r2", False),
            ("a raw '?' in the password", f"http://localhost:{site.port}?hunt3r2@{origin}", "localhost",
             f"{site.port}?hunt3r2", False),
            ("a raw '#' in the password", f"http://localhost:{site.port}#hunt3r2@{origin}", "localhost",
             f"{site.port}#hunt3r2", False),
        ]
        for name, url, user, password, as_basic in cases:
            with self.subTest(name):
                home = tempfile.mkdtemp(prefix="home-", dir=self.work)
                host = self.start_host(home=home)
                downloads = os.path.join(host.launcher_dir, "downloads", "prod")
                self.fake.state({"releases": {PLATFORM: {"prod": {
                    "version": "1.0", "url": url, "size_bytes": len(data), "sha256": sha256_of(archive),
                    "changelog_html": "", "published_at": "2026-01-01T00:00:00Z"}}}})
                # The first download breaks off: its partial file stays, under the archive's name.
                before = len(site.requests())
                site.drop_next(100)
                self.assertTrue(host.err("start_update").startswith("HTTP error: "))
                kept = os.listdir(downloads)
                self.assertIsNone(host.ok("start_update"))
                host.close()
                basic = base64.b64encode(f"{user}:{password}".encode()).decode()
                written = url.split("://")[1].split("@")[0]
                stderr = "\n".join(host.stderr_lines)
                outputs = {"an answer or event": "\n".join(host.stdout_lines), "standard error": stderr,
                           "the log file": log_file_text(home)}
                self.assertIn("start_update: completed", outputs["the log file"])
                for where, text in outputs.items():
                    for form in {user, password, quote(user, safe=""), quote(password, safe=""), basic, written,
                                 "hunt3r2"} - {""}:
                        self.assertEqual([line for line in text.splitlines() if form in line], [],
                                         f"{form!r} reached {where}")
                self.assertEqual(kept, [f"{origin}.partial"])
                self.assertIn(f"target={downloads}/{origin}\n", stderr + "\n")
                self.assertEqual(snapshot(os.path.join(host.install_root, "Game"))["data/world.dat"],
                                 V1["data/world.dat"])
                requests = site.requests()[before:]
                self.assertEqual([r["headers"].get("range") for r in requests], [None, "bytes=100-"])
                self.assertEqual(requests[0]["headers"].get("authorization"), f"Basic {basic}" if as_basic else None)

    def test_no_release_writes_nothing(self):
        self.fake.state({"releases": {}})
        self.assertEqual(self.host.err("start_update"), "No release available")
        self.assertFalse(os.path.exists(self.state_file()))
        self.assertFalse(os.path.exists(self.downloads()))

    def test_dropped_download_resumes_without_fetching_bytes_again(self):
        archive = self.archive("big.zip", {"blob.bin": os.urandom(3_000_000)}, method=0)
        self.publish("1.0", archive)
        self.fake.set_fault("/downloads/", "drop", after_bytes=1_000_000, times=1)
        error = self.host.err("start_update")
        self.assertTrue(error.startswith("HTTP error: "), error)
        partial = os.path.join(self.downloads(), "big.zip.partial")
        self.assertEqual(os.path.getsize(partial), 1_000_000, "every received byte is on disk")
        self.assertFalse(os.path.exists(self.state_file()))
        self.progress_events()

        self.assertIsNone(self.host.ok("start_update"))
        first, second = self.downloads_log()
        self.assertIsNone(header(first, "Range"))
        self.assertEqual(header(second, "Range"), "bytes=1000000-")
        events = self.progress_events()
        size = os.path.getsize(archive)
        self.assertEqual(events[0], {"bytes_downloaded": 1_000_000, "total_bytes": size, "phase": "download"})
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(snapshot(self.game)["blob.bin"], z.read("blob.bin"))

    def test_hash_mismatch_gets_one_fresh_attempt(self):
        archive = self.archive("g.zip", V1)
        name = self.publish("1.0", archive)
        self.behave(name, wrong_bytes=1)
        self.assertIsNone(self.host.ok("start_update"))
        self.assertEqual([header(r, "Range") for r in self.downloads_log()], [None, None])
        self.assertEqual(self.read_state()["installed_version"], "1.0")

        # Both attempts corrupted: the run fails and leaves no partial file behind.
        os.remove(self.state_file())
        self.fake.reset()
        name = self.publish("1.0", archive)
        self.behave(name, wrong_bytes=2)
        error = self.host.err("start_update")
        digest = sha256_of(archive)
        self.assertTrue(error.startswith(f"download hash mismatch: expected {digest}, got "), error)
        self.assertEqual(len(self.downloads_log()), 2)
        self.assertEqual(os.listdir(self.downloads()), [])
        self.assertFalse(os.path.exists(self.state_file()))

    def test_a_complete_partial_file_is_verified_instead_of_refetched(self):
        archive = self.archive("g.zip", V1)
        self.publish("1.0", archive)
        with open(archive, "rb") as f:
            data = f.read()
        cases = [
            ("complete and right", data, [f"bytes={len(data)}-"]),
            ("complete but wrong", bytes(len(data)), [f"bytes={len(data)}-", None]),
            ("longer than the archive", data + b"extra", [f"bytes={len(data) + 5}-", None]),
        ]
        for name, partial, ranges in cases:
            with self.subTest(name):
                self.fake.reset()
                self.publish("1.0", archive)
                shutil.rmtree(self.game, ignore_errors=True)
                if os.path.exists(self.state_file()):
                    os.remove(self.state_file())
                os.makedirs(self.downloads(), exist_ok=True)
                with open(os.path.join(self.downloads(), "g.zip.partial"), "wb") as f:
                    f.write(partial)
                self.assertIsNone(self.host.ok("start_update"))
                self.assertEqual([header(r, "Range") for r in self.downloads_log()], ranges)
                self.assertEqual(snapshot(self.game)["data/world.dat"], V1["data/world.dat"])
                self.assertEqual(os.listdir(self.downloads()), [])

    def test_download_errors(self):
        self.publish("1.0", self.archive("g.zip", V1))
        self.fake.set_fault("/downloads/", "status", status=404, times=1)
        self.assertEqual(self.host.err("start_update"), "manifest fetch returned unexpected status 404")
        self.assertEqual(len(self.downloads_log()), 1, "not retried")

    def test_second_run_and_removals_refused_while_one_runs(self):
        self.publish("1.0", self.archive("g.zip", V1))
        self.assertIsNone(self.host.ok("start_update"))
        before = snapshot(self.game)
        state_before = self.read_state()

        self.fake.reset()
        self.publish("2.0", self.archive("g2.zip", V2))
        # The download stalls after 100 bytes for as long as the test takes, then breaks off.
        self.fake.set_fault("/downloads/", "stall", after_bytes=100, ms=600_000, times=1, name="stalled")
        running = self.host.send("start_update", {})
        self.fake.wait_requests("/downloads/")
        for cmd in ("start_update", "uninstall_game", "reset_launcher_state"):
            self.assertEqual(self.host.err(cmd), "update already in progress", cmd)
        self.assertEqual(len(self.downloads_log()), 1, "the refused run fetched nothing")
        self.assertEqual(snapshot(self.game), before)
        self.assertEqual(self.read_state(), state_before)
        self.fake.release("stalled")
        answer = self.host.wait(running)
        self.assertFalse(answer["ok"], "the stalled download broke off")
        # Once it has ended, the next run may start (and resumes after the 100 bytes).
        self.assertIsNone(self.host.ok("start_update"))
        self.assertEqual(header(self.downloads_log()[-1], "Range"), "bytes=100-")
        self.assertEqual(self.read_state()["installed_version"], "2.0")


class SwapLeftovers(InstallCase):
    def test_leftover_siblings_are_cleared(self):
        self.publish("1.0", self.archive("g.zip", V1))
        self.assertIsNone(self.host.ok("start_update"))
        for sibling in ("Game.new", "Game.old"):
            os.makedirs(os.path.join(self.host.install_root, sibling, "junk"))
        self.publish("2.0", self.archive("g2.zip", V2))
        self.assertIsNone(self.host.ok("start_update"))
        self.assertEqual(sorted(os.listdir(self.host.install_root)), ["Game", "Launcher"])
        self.assertEqual(snapshot(self.game)["data/new.dat"], b"new in v2")

    def test_installation_left_in_old_by_a_crash_is_moved_back(self):
        self.publish("1.0", self.archive("g.zip", V1))
        self.assertIsNone(self.host.ok("start_update"))
        v1 = snapshot(self.game)
        # A run killed between its two renames: the game folder is missing, Game.old holds it.
        os.rename(self.game, self.game + ".old")
        os.makedirs(self.game + ".new/half")
        with open(os.path.join(self.archives, "broken.zip"), "wb") as f:
            f.write(b"PK\x03\x04 not really a zip archive")
        self.publish("2.0", os.path.join(self.archives, "broken.zip"))
        error = self.host.err("start_update")
        self.assertTrue(error.startswith("zip error: invalid Zip archive: "), error)
        self.assertEqual(snapshot(self.game), v1)
        self.assertEqual(sorted(os.listdir(self.host.install_root)), ["Game", "Launcher"])
        self.assertEqual(self.host.ok("verify_install"), {"kind": "ok", "files_checked": 3})
        self.assertEqual(self.read_state()["installed_version"], "1.0")

    def test_a_start_puts_back_an_installation_left_in_old(self):
        home = tempfile.mkdtemp(dir=self.work)
        first = self.start_host(home=home)
        self.publish("1.0", self.archive("g.zip", V1))
        self.assertIsNone(first.ok("start_update"))
        first.close()
        game = os.path.join(first.install_root, "Game")
        os.rename(game, game + ".old")  # killed between the two renames
        second = self.start_host(home=home)
        self.assertEqual(second.ok("verify_install"), {"kind": "ok", "files_checked": 3})
        self.assertEqual(sorted(os.listdir(second.install_root)), ["Game", "Launcher"])


class Durability(InstallCase):
    def test_the_new_tree_is_on_the_disk_before_anything_records_it(self):
        """A power cut at any moment must leave either the old installation with its state file, or
        a new tree that is wholly on the disk with the new one: the order of the host's own system
        calls shows it. The new state waits on the disk beside the state file until the swap is
        there too, and the old tree goes only once the new state is in place, so that a run killed
        while it is removed has recorded the new game."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        trace = os.path.join(self.archives, "trace")
        host = self.start_host(wrapper=["strace", "-f", "-qq", "-y", "-s", "4096", "-o", trace, "-e",
                                        "trace=syncfs,fsync,rename,renameat,renameat2,unlink,unlinkat,rmdir"])
        self.publish("1.0", self.archive("g.zip", V1))
        self.assertIsNone(host.ok("start_update"))
        self.publish("2.0", self.archive("g2.zip", V2))
        self.assertIsNone(host.ok("start_update"))
        root, launcher = host.install_root, host.launcher_dir
        host.close()

        calls = []  # (name, the quoted paths and the paths of descriptors)
        with open(trace) as f:
            for line in f:
                m = re.match(r"\d+ +(\w+)\((.*)", line)
                if m:
                    calls.append((m.group(1), re.findall(r'"([^"]*)"', m.group(2)) + re.findall(r"<([^>]*)>", m.group(2))))
        game = os.path.join(root, "Game")
        state, aside = os.path.join(launcher, "state.json"), os.path.join(launcher, "state.json.tmp")
        # The second run, from the flush of its new tree on.
        start = max(i for i, (name, paths) in enumerate(calls) if name == "syncfs" and paths == [game + ".new"])

        def index(what, test, after=start):
            for i in range(after, len(calls)):
                if test(*calls[i]):
                    return i
            self.fail(f"no {what} after the flush of the new tree")

        renamed = index("state file", lambda n, p: n.startswith("rename") and p == [aside, state])
        order = [
            start,
            # The state put aside is written to a file of its own, flushed, and renamed to its
            # stable name.
            index("flush of the state put aside", lambda n, p: n == "fsync" and len(p) == 1
                  and re.fullmatch(re.escape(aside) + r"\.[0-9a-f]{12}", p[0])),
            index("rename of the state put aside", lambda n, p: n.startswith("rename") and len(p) == 2
                  and p[0].startswith(aside + ".") and p[1] == aside),
            index("sync of its folder", lambda n, p: n == "fsync" and p == [launcher]),
            index("move of the old tree", lambda n, p: n.startswith("rename") and p == [game, game + ".old"]),
            index("move of the new tree", lambda n, p: n.startswith("rename") and p == [game + ".new", game]),
            index("sync of the install root", lambda n, p: n == "fsync" and p == [root]),
            renamed,
            index("sync of the state's folder", lambda n, p: n == "fsync" and p == [launcher], after=renamed),
            index("deletion of the archive", lambda n, p: n in ("unlink", "unlinkat")
                  and any(x.endswith("/downloads/prod/g2.zip") for x in p)),
            index("removal of the old tree", lambda n, p: n in ("unlink", "unlinkat", "rmdir")
                  and any(x.startswith(game + ".old") for x in p)),
        ]
        self.assertEqual(order, sorted(order),
                         "flush, state aside, swap, sync, state file, archive, old tree")

    def test_the_flush_watches_the_new_tree_from_before_its_first_write(self):
        """syncfs reports only the write-back errors met after its descriptor was opened: opened after
        the unpack, it would let a file that failed to reach the disk be swapped in unnoticed."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        trace = os.path.join(self.archives, "trace")
        host = self.start_host(wrapper=["strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                        "trace=open,openat,mkdir,mkdirat,syncfs"])
        self.publish("1.0", self.archive("g.zip", V1))
        self.assertIsNone(host.ok("start_update"))
        new_tree = os.path.join(host.install_root, "Game.new")
        host.close()

        with open(trace) as f:
            lines = [line.rstrip("\n") for line in f]
        flush = next(i for i, line in enumerate(lines) if re.search(r"syncfs\(\d+<" + re.escape(new_tree) + ">", line))
        fd = re.search(r"syncfs\((\d+)<", lines[flush]).group(1)
        opened = max(i for i, line in enumerate(lines[:flush])
                     if re.search(r"= " + fd + "<" + re.escape(new_tree) + ">$", line))
        inside = re.escape(new_tree) + r"[/>]"
        first_write = next(i for i, line in enumerate(lines)
                           if re.search(r"(openat\(.*" + inside + r".*O_CREAT|mkdirat\(\d+<" + inside + ")", line))
        self.assertLess(opened, first_write, "the flushed descriptor is open before anything is written into the tree")
        self.assertLess(first_write, flush)


class VerifyUninstallReset(InstallCase):
    def test_integrity_report_kinds(self):
        self.assertEqual(self.host.ok("verify_install"), {"kind": "not_installed"})
        self.publish("1.0", self.archive("g.zip", V1))
        self.assertIsNone(self.host.ok("start_update"))

        os.remove(os.path.join(self.game, "only-in-v1.txt"))
        with open(os.path.join(self.game, "data/world.dat"), "r+b") as f:
            f.truncate(10)
        self.assertEqual(self.host.ok("verify_install"), {
            "kind": "mismatch", "missing": ["only-in-v1.txt"],
            "wrong_size": [{"path": "data/world.dat", "expected_bytes": 5000, "actual_bytes": 10}]})

        state = self.read_state()
        state["file_manifest"] = None
        with open(self.state_file(), "w") as f:
            json.dump(state, f)
        self.assertEqual(self.host.ok("verify_install"), {"kind": "no_manifest"})

        shutil.rmtree(self.game)
        self.assertEqual(self.host.ok("verify_install"), {"kind": "game_dir_missing"})

    def test_entries_that_name_no_file_of_the_tree_are_missing(self):
        # A state file is outside input: an entry that could lead out of the game folder, or that a
        # NUL would cut short, names no file of the tree. Each case is sized so that the file it
        # would reach is reported if it is looked at (its size told, or a pass).
        self.publish("1.0", self.archive("g.zip", V1))
        self.assertIsNone(self.host.ok("start_update"))
        with open(os.path.join(self.host.install_root, "beside.dat"), "wb") as f:
            f.write(b"s" * 1234)
        beside = os.path.join(self.host.install_root, "beside.dat")
        cases = [
            # (name, path, size in the state file)
            ("parent", "../beside.dat", 1),
            ("climbs through a folder", "data/../../beside.dat", 1234),
            ("a .. that stays inside", "data/../data/world.dat", 5000),
            ("ends in ..", "data/..", 0),
            ("absolute, outside", beside, 1),
            ("absolute, inside when re-rooted", "/data/world.dat", 5000),
            ("NUL", "data/world.dat\u0000.bak", 5000),
            ("empty", "", 0),
            ("only separators", "//", 0),
        ]
        state = self.read_state()
        for name, path, size in cases:
            with self.subTest(name):
                hostile = dict(state, file_manifest=state["file_manifest"] + [{"path": path, "size_bytes": size}])
                with open(self.state_file(), "w") as f:
                    json.dump(hostile, f)
                self.assertEqual(self.host.ok("verify_install"), {"kind": "mismatch", "missing": [path], "wrong_size": []})

    def test_reset_forgets_the_install_and_uninstall_removes_it(self):
        self.publish("1.0", self.archive("g.zip", V1))
        self.assertIsNone(self.host.ok("start_update"))
        self.assertIsNone(self.host.ok("reset_launcher_state"))
        self.assertIsNone(self.host.ok("reset_launcher_state"), "nothing to remove is fine")
        self.assertEqual(self.host.ok("check_for_update")["kind"], "not_installed")
        self.assertTrue(os.path.isdir(self.game), "reset keeps the game folder")

        self.assertIsNone(self.host.ok("start_update"))
        os.makedirs(self.downloads(), exist_ok=True)
        with open(os.path.join(self.downloads(), "keep.partial"), "w") as f:
            f.write("x")
        self.assertIsNone(self.host.ok("uninstall_game"))
        self.assertFalse(os.path.exists(self.game))
        self.assertFalse(os.path.exists(self.state_file()))
        self.assertTrue(os.path.exists(os.path.join(self.downloads(), "keep.partial")), "downloads stay")
        self.assertIsNone(self.host.ok("uninstall_game"), "nothing installed is fine")

        # Whatever an interrupted install left beside the game folder goes with it.
        self.assertIsNone(self.host.ok("start_update"))
        for sibling in ("Game.old", "Game.new"):
            os.makedirs(os.path.join(self.host.install_root, sibling, "data"))
        self.assertIsNone(self.host.ok("uninstall_game"))
        self.assertEqual(os.listdir(self.host.install_root), ["Launcher"])

        # With only a state file left, uninstall still removes it.
        self.assertIsNone(self.host.ok("start_update"))
        shutil.rmtree(self.game)
        self.assertIsNone(self.host.ok("uninstall_game"))
        self.assertFalse(os.path.exists(self.state_file()))

    def test_other_branches_have_their_own_folder_and_state(self):
        self.write_settings(branch="public_test")
        self.publish("3.0", self.archive("pt.zip", V2), branch="public_test")
        self.assertIsNone(self.host.ok("start_update"))
        self.assertTrue(os.path.isdir(os.path.join(self.host.install_root, "Game-public_test")))
        self.assertEqual(self.read_state("public_test")["installed_version"], "3.0")
        self.assertFalse(os.path.exists(self.state_file("prod")))
        self.assertTrue(os.path.isdir(self.downloads("public_test")))


if __name__ == "__main__":
    unittest.main()
