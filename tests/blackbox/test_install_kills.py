"""An update killed at random moments (SIGKILL of the headless host) over a game of 3,000 files,
then a fresh start: the player must find the old game with the old state file or the new game with
the new one, never the new game recorded as the old version (which offers the whole download again)
nor a tree left aside beside the game folder."""
import os
import random
import tempfile
import time
import unittest

from install_support import INSTALL_ANSWER, ServicesCase, IpcHost, make_archive, snapshot

FILES = 3000
KILLS = int(os.environ.get("BRIMVALE_KILL_POINTS", "30"))
# "i/n": only the kill points of every n-th part, starting with part i, so that n runs side by side
# share the parts out among them (make test runs three).
SHARE, SHARES = (int(x) for x in os.environ.get("BRIMVALE_KILL_SHARE", "0/1").split("/"))


def game_files(version, seed):
    """FILES files in a few folders; each release differs in every file's content and in some sizes."""
    rnd = random.Random(seed)
    files = {}
    for i in range(FILES):
        body = f"{version} file {i}\n".encode() + rnd.randbytes(rnd.randrange(256, 4096))
        files[f"data/{i % 30:02d}/asset-{i:04d}.bin"] = body
    files["Brimvale.app/Contents/MacOS/Brimvale"] = (f"#!/bin/sh\necho {version}\n".encode(), 0o755)
    return files


def contents(files):
    return {name: value[0] if isinstance(value, tuple) else value for name, value in files.items()}


class KilledUpdate(ServicesCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.v1 = game_files("1.0", 1)
        cls.v2 = game_files("2.0", 2)
        cls.v1_tree, cls.v2_tree = contents(cls.v1), contents(cls.v2)
        archives = os.path.join(cls.work, "archives")
        os.makedirs(archives)
        cls.v1_zip = make_archive(os.path.join(archives, "game-1.0.zip"), cls.v1)
        cls.v2_zip = make_archive(os.path.join(archives, "game-2.0.zip"), cls.v2)

    def publish(self, version, path):
        self.published = version
        name = os.path.basename(path)
        self.fake.state({"archives": {name: path}, "releases": {"macos-universal": {"prod": {
            "version": version, "archive": name, "changelog_html": "", "published_at": "2026-01-01T00:00:00Z"}}}})

    def host(self, home):
        host = IpcHost(env={"BRIMVALE_LAUNCHER_API_BASE": self.fake.base_url}, home=home, call_timeout=INSTALL_ANSWER)
        self.addCleanup(host.close)
        return host

    def start_update(self, host, version):
        """Starts the update to `version`; returns the request and the moment extraction began (by
        the host's log)."""
        self.publish(version, self.v1_zip if version == "1.0" else self.v2_zip)
        self.seen = len(host.stderr_lines)
        rid = host.send("start_update", {})
        host.wait_log("start_update: extracting archive", INSTALL_ANSWER, since=self.seen)
        return rid, time.monotonic()

    def unpacked(self, host):
        """Waits until the run under way has unpacked its new tree and got it onto the disk (the
        host logs the file manifest it took on the way); returns that moment."""
        host.wait_log("start_update: captured file manifest", INSTALL_ANSWER, since=self.seen)
        return time.monotonic()

    def outcome(self, host):
        """(version of the game tree, version of the state file, what lies beside the game folder,
        the integrity check) as a freshly started host finds them."""
        state = host.ok("check_for_update")  # answered after the start's repair, which set the removal going
        root = host.install_root
        # What an interrupted run left beside the game folder goes once the start has finished with
        # it, as the host logs; never a second copy of the game.
        for aside in (os.path.join(root, "Game.old"), os.path.join(root, "Game.new")):
            if os.path.lexists(aside):
                host.wait_output(lambda: any(f"startup: removed {aside}," in line or f"startup: could not remove {aside}:"
                                             in line for line in host.stderr_lines), INSTALL_ANSWER,
                                 f"the start's removal of {aside}")
        leftovers = sorted(set(os.listdir(root)) - {"Game", "Launcher"})
        tree = snapshot(os.path.join(root, "Game"))
        game = "1.0" if tree == self.v1_tree else "2.0" if tree == self.v2_tree else "damaged"
        recorded = {"up_to_date": self.published, "update_available": other(self.published)}.get(state["kind"],
                                                                                              state["kind"])
        return game, recorded, leftovers, host.ok("verify_install")

    def test_a_kill_anywhere_leaves_a_matching_game_and_state(self):
        home = tempfile.mkdtemp(prefix="kills-", dir=self.work)
        host = self.host(home)
        self.publish("1.0", self.v1_zip)
        self.assertIsNone(host.ok("start_update"))
        # The length of an uninterrupted update from the start of its extraction to its answer, in
        # two parts: the unpack and its flush, then the record, the swap and the old tree's removal.
        rid, began = self.start_update(host, "2.0")
        unpacked = self.unpacked(host)
        self.assertTrue(host.wait(rid)["ok"])
        window, unpack = time.monotonic() - began, unpacked - began
        self.assertEqual(self.outcome(host)[:2], ("2.0", "2.0"))

        seed = int(os.environ.get("BRIMVALE_KILL_SEED", random.randrange(1 << 30)))
        rnd = random.Random(seed)
        installed, seen = "2.0", {}
        # Each kill interrupts an update from whichever release the last one left to the other.
        # One kill point in each of KILLS equal parts of the run, so that every step of it is hit.
        # A point after the unpack is taken from the moment this run's unpack ended, so that the
        # steps after it are hit however long this run's unpack took on a machine busy with more.
        for n in range(SHARE, KILLS, SHARES):
            delay = (n + rnd.random()) / KILLS * window * 1.1
            rid, began = self.start_update(host, other(installed))
            if delay >= unpack:
                began = self.unpacked(host) - unpack
            time.sleep(max(0.0, began + delay - time.monotonic()))
            host.proc.kill()
            host.close()
            host = self.host(home)
            game, recorded, leftovers, verified = self.outcome(host)
            where = f"kill {n} at {delay * 1000:.0f} ms of {window * 1000:.0f} ms, from {installed} (seed {seed})"
            self.assertIn((game, recorded), [("1.0", "1.0"), ("2.0", "2.0")], where)
            self.assertEqual(leftovers, [], where)
            self.assertEqual(verified, {"kind": "ok", "files_checked": FILES + 1}, where)
            seen[game == installed and "old" or "new"] = seen.get(game == installed and "old" or "new", 0) + 1
            installed = game
        print(f"kills: {len(range(SHARE, KILLS, SHARES))} of {KILLS}, seed {seed}, window {window * 1000:.0f} ms "
              f"(unpack {unpack * 1000:.0f} ms), games found {seen}")


def other(version):
    return "1.0" if version == "2.0" else "2.0"


if __name__ == "__main__":
    unittest.main()
