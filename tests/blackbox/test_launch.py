"""Starting the game through the headless host and watching it end.

The host runs from a folder of its own with a stand-in game-start tool beside it (the launcher uses
the tool installed beside it before any on PATH). The stand-in records how it was started and
plays as the test says; the real tool is tested on real bundle folders at the end."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from ipc import IPC_BINARY, IpcHost

BUILD = os.path.dirname(IPC_BINARY)
OPEN_TOOL = os.path.join(BUILD, "brimvale-open")

# Plays as <its folder>/play.json says ({"seconds", "hold", "code", "signal"}) after recording its
# arguments and working folder in <its folder>/runs.jsonl; the moment it ends goes to ended.jsonl.
# "hold" names a FIFO: after its seconds the game plays on until the test writes a byte to it or
# closes it (a test that ended early closes it too).
STAND_IN = """#!/usr/bin/env python3
import json, os, signal, sys, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "runs.jsonl"), "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "cwd": os.getcwd(), "pid": os.getpid()}) + "\\n")
with open(os.path.join(here, "play.json")) as f:
    play = json.load(f)
time.sleep(play.get("seconds", 0))
if play.get("hold"):
    with open(play["hold"], "rb") as hold:
        hold.read(1)
with open(os.path.join(here, "ended.jsonl"), "a") as f:
    f.write(json.dumps({"pid": os.getpid(), "at": time.time()}) + "\\n")
if play.get("signal"):
    os.kill(os.getpid(), play["signal"])
sys.exit(play.get("code", 0))
"""

GAME_DIRS = {"prod": "Game", "public_test": "Game-public_test", "test": "Game-test", "dev": "Game-dev"}


def write_executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


class LaunchCase(unittest.TestCase):
    """A host copied into a folder of its own, beside a game-start tool of the test's choice."""
    tool = STAND_IN
    watch_ms = "100"  # the watcher's heartbeat interval; None: the launcher's own 30 s

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="brimvale-launch-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.bin = os.path.join(self.work, "bin")
        os.makedirs(self.bin)
        self.binary = shutil.copy2(IPC_BINARY, os.path.join(self.bin, "brimvale-ipc"))
        if self.tool == "real":
            shutil.copy2(OPEN_TOOL, os.path.join(self.bin, "brimvale-open"))
        elif self.tool:
            write_executable(os.path.join(self.bin, "brimvale-open"), self.tool)
        self.play()
        self.home = os.path.join(self.work, "home")
        self.root = os.path.join(self.home, ".local", "share", "Brimvale")
        env = {"BRIMVALE_HEADLESS_GAME_WATCH_MS": self.watch_ms} if self.watch_ms else {}
        self.host = IpcHost(home=self.home, binary=self.binary, env=env)
        self.addCleanup(self.host.close)
        self.host.ok("get_branch")  # start-up (and its settings repair) is over

    def play(self, **how):
        with open(os.path.join(self.bin, "play.json"), "w") as f:
            json.dump(how, f)

    def hold(self):
        """A FIFO for play(hold=...), and the release that lets the game end: the test keeps a
        writing end open until its end, so the game's open never blocks and its read waits for the
        release (or for the test's end, before the host is closed)."""
        path = os.path.join(self.work, "hold")
        os.mkfifo(path)
        end = os.open(path, os.O_RDWR)
        self.addCleanup(os.close, end)
        return path, lambda: os.write(end, b"x")

    def runs(self, name="runs.jsonl"):
        path = os.path.join(self.bin, name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    def install_bundle(self, folder="Game"):
        bundle = os.path.join(self.root, folder, "Brimvale.app")
        os.makedirs(os.path.join(bundle, "Contents", "MacOS"), exist_ok=True)
        return bundle

    def settings(self, **values):
        path = self.host.settings_path()
        with open(path) as f:
            current = json.load(f)
        current.update(values)
        with open(path, "w") as f:
            json.dump(current, f)
        return current

    def play_until_exit(self):
        """Launches and returns the exit code of the game-exited event, checking the event order."""
        self.assertIsNone(self.host.ok("launch_game"))
        exited = self.host.next_event(timeout=30)
        self.assertEqual(exited["event"], "game-exited")
        self.assertEqual(self.host.next_event(timeout=10)["event"], "playtime-updated")
        return exited["payload"]["exit_code"]


class Launch(LaunchCase):
    def test_missing_bundle_gives_the_same_error_twice(self):
        app = os.path.join(self.root, "Game", "Brimvale.app")
        for _ in range(2):
            self.assertEqual(self.host.err("launch_game"), f"game executable not found at {app}")
        self.host.wait_log(f"launch_game: executable missing at {app}")
        self.host.wait_log(f"launch_game: failed to spawn: game executable not found at {app}")
        self.assertEqual(self.runs(), [])

    def test_launch_watch_and_exit(self):
        bundle = self.install_bundle()
        hold, release = self.hold()
        self.play(seconds=1.5, hold=hold, code=3)  # at least a second and a half, and until the checks are done
        self.assertIsNone(self.host.ok("launch_game"))
        self.assertEqual(self.host.err("launch_game"), "game is already running")

        # While the game runs the play session is open and its heartbeat moves.
        with open(self.host.settings_path()) as f:
            running = json.load(f)
        self.assertIsNotNone(running["active_play_started_at"])
        self.assertEqual(self.host.ok("get_playtime_stats"), {"total_seconds": 0, "last_played_at": None})
        self.assertTrue(self.host.events.empty(), "the game plays on until it is let go")
        release()

        exited = self.host.next_event(timeout=30)
        self.assertEqual(exited, {"event": "game-exited", "payload": {"exit_code": 3}})
        stats = self.host.next_event(timeout=10)
        self.assertEqual(stats["event"], "playtime-updated")
        self.assertGreaterEqual(stats["payload"]["total_seconds"], 1)
        self.assertRegex(stats["payload"]["last_played_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(self.host.ok("get_playtime_stats"), stats["payload"])

        runs = self.runs()
        self.assertEqual(len(runs), 1, "the refused launch started nothing")
        self.assertEqual(runs[0]["argv"], ["-W", bundle, "--args", "--server-mode", "ReleaseHost"])
        self.assertEqual(runs[0]["cwd"], os.path.dirname(bundle))
        pid = runs[0]["pid"]
        self.host.wait_log(f"launch_game: spawned {bundle} (pid={pid}) cwd={os.path.dirname(bundle)} server_mode=ReleaseHost")
        self.host.wait_log(f"launch_game: child (pid={pid}) exited with code 3")
        with open(self.host.settings_path()) as f:
            after = json.load(f)
        self.assertIsNone(after["active_play_started_at"])

        # The flag is down before the event: a launch right after it is accepted.
        self.play(code=0)
        self.assertEqual(self.play_until_exit(), 0)
        self.assertEqual(len(self.runs()), 2)
        self.assertTrue(self.host.events.empty(), "exactly one game-exited per launch")

    def test_each_branch_starts_its_own_game_with_its_server_mode(self):
        cases = [  # stored branch, developer mode, game folder, server mode
            ("prod", False, "Game", "ReleaseHost"),
            ("public_test", False, "Game-public_test", "PublicTestHost"),
            ("test", True, "Game-test", "TestHost"),
            ("dev", True, "Game-dev", "DevHost"),
            ("test", False, "Game", "ReleaseHost"),  # locked developer mode plays prod
        ]
        for branch, unlocked, folder, mode in cases:
            with self.subTest(branch=branch, unlocked=unlocked):
                bundle = self.install_bundle(folder)
                self.settings(branch=branch, dev_mode_unlocked=unlocked)
                self.assertEqual(self.play_until_exit(), 0)
                run = self.runs()[-1]
                self.assertEqual(run["argv"], ["-W", bundle, "--args", "--server-mode", mode])
                self.assertEqual(run["cwd"], os.path.join(self.root, folder))

    def test_a_game_ended_by_a_signal_reports_minus_one(self):
        self.install_bundle()
        self.play(signal=signal.SIGKILL)
        self.assertEqual(self.play_until_exit(), -1)


class AtTheRealInterval(LaunchCase):
    """The watcher with the launcher's own 30 s heartbeat: a game's end is noticed when it happens,
    not at the next heartbeat."""
    watch_ms = None

    def test_a_short_game_is_seen_ending_at_once_and_counted_as_played(self):
        self.install_bundle()
        self.play(seconds=1)
        total = 0
        for attempt in range(2):  # the second launch comes right after the first game's events
            launched = time.time()
            self.assertIsNone(self.host.ok("launch_game"))
            exited = self.host.next_event(timeout=60)
            exited_seen = time.time()
            stats = self.host.next_event(timeout=10)
            self.assertEqual(exited, {"event": "game-exited", "payload": {"exit_code": 0}})
            self.assertEqual(stats["event"], "playtime-updated")
            ended = self.runs("ended.jsonl")[attempt]["at"]
            # The next heartbeat is 30 s away: the events must come from the exit itself.
            self.assertLess(exited_seen - ended, 10, "game-exited waited for the next heartbeat")
            # The session closes when the game ended: about its one second, not a heartbeat's 30;
            # at most the time from the launch to the test's reading of the event, which came after.
            played = stats["payload"]["total_seconds"] - total
            self.assertGreaterEqual(played, 1)
            self.assertLessEqual(played, exited_seen - launched + 1)
            total = stats["payload"]["total_seconds"]
        self.assertEqual(len(self.runs()), 2)
        self.assertTrue(self.host.events.empty(), "exactly one game-exited per launch")


GAME = """#!/bin/sh
printf '%s\\n' "$PWD" "$0" "$@" > "$(dirname "$0")/../../../ran.txt"
exit "${GAME_EXIT:-0}"
"""


class RealTool(unittest.TestCase):
    """build/brimvale-open on bundle folders as a release lays them out."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="brimvale-open-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def bundle(self, plist_name=None, exe_name="Brimvale"):
        bundle = os.path.join(self.work, "Game", "Brimvale.app")
        os.makedirs(os.path.join(bundle, "Contents", "MacOS"), exist_ok=True)
        if plist_name is not None:
            with open(os.path.join(bundle, "Contents", "Info.plist"), "w") as f:
                f.write("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                        f"  <key>CFBundleName</key><string>Brimvale</string>\n"
                        f"  <key>CFBundleExecutable</key>\n  <string>{plist_name}</string>\n</dict></plist>\n")
        write_executable(os.path.join(bundle, "Contents", "MacOS", exe_name), GAME)
        return bundle

    def run_tool(self, *args, env=None, cwd=None):
        return subprocess.run([OPEN_TOOL, *args], capture_output=True, text=True, cwd=cwd or self.work,
                              env={**os.environ, **(env or {})}, timeout=30)

    def ran(self):
        with open(os.path.join(self.work, "Game", "ran.txt")) as f:
            return f.read().splitlines()

    def test_starts_the_bundles_executable_in_the_game_folder(self):
        cases = [  # Info.plist's executable (None: no Info.plist), executable file name
            ("Brimvale Game &amp; Co", "Brimvale Game & Co"),
            (None, "Brimvale"),
        ]
        for plist_name, exe_name in cases:
            with self.subTest(plist=plist_name):
                bundle = self.bundle(plist_name, exe_name)
                done = self.run_tool("-W", bundle, "--args", "--server-mode", "TestHost", "two words",
                                     env={"GAME_EXIT": "7"})
                self.assertEqual(done.returncode, 7, done.stderr)
                exe = os.path.join(bundle, "Contents", "MacOS", exe_name)
                self.assertEqual(self.ran(), [os.path.join(self.work, "Game"), exe, "--server-mode", "TestHost",
                                              "two words"])
                shutil.rmtree(os.path.join(self.work, "Game"))

    def test_a_plain_executable_and_a_game_killed_by_a_signal(self):
        game = os.path.join(self.work, "game.sh")
        write_executable(game, "#!/bin/sh\nkill -TERM $$\n")
        self.assertEqual(self.run_tool("-W", game).returncode, -signal.SIGTERM)

    def test_refuses_what_is_not_a_bundle(self):
        escaping = self.bundle("../../escape")
        cases = [
            (escaping, "Info.plist names an invalid executable"),
            (os.path.join(self.work, "missing.app"), "no such bundle"),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                done = self.run_tool("-W", path, "--args", "x")
                self.assertEqual(done.returncode, 1)
                self.assertIn(text, done.stderr)


    def info_plist(self, bundle):
        return os.path.join(bundle, "Contents", "Info.plist")

    def run_in_little_memory(self, *args):
        """The tool with 64 MiB of address space: an Info.plist read whole would not fit."""
        return subprocess.run(["prlimit", f"--as={64 << 20}", OPEN_TOOL, *args], capture_output=True, text=True,
                              cwd=self.work, timeout=30)

    def test_reads_no_more_of_info_plist_than_its_limit(self):
        limit = 1 << 20

        def sized(size):
            """A plist that names "Brimvale Sized", padded with blanks to `size` bytes."""
            def make(path):
                head = "<plist><dict><key>CFBundleExecutable</key><string>Brimvale Sized</string></dict></plist>"
                with open(path, "w") as f:
                    f.write(head + " " * (size - len(head)))
            make.__name__ = f"{size} bytes"
            return make

        def sparse(path):  # 4 GiB that take no disk space
            with open(path, "wb") as f:
                f.truncate(4 << 30)

        def linked_to_dev_zero(path):  # an archive may carry such a link, and the unpacker keeps it
            os.symlink("/dev/zero", path)

        def linked_inside(path):  # a bundle may link its plist to a file of its own
            sized(limit)(os.path.join(os.path.dirname(path), "Real.plist"))
            os.symlink("Real.plist", path)

        refused = [  # how Info.plist is made, the refusal
            (sparse, "Info.plist is too large"),
            (sized(limit + 1), "Info.plist is too large"),
            (linked_to_dev_zero, "Info.plist is not a regular file"),
            (os.mkfifo, "Info.plist is not a regular file"),
        ]
        for make, text in refused:
            with self.subTest(refused=text, make=make.__name__):
                shutil.rmtree(os.path.join(self.work, "Game"), ignore_errors=True)
                bundle = self.bundle(exe_name="Brimvale Sized")
                make(self.info_plist(bundle))
                done = self.run_in_little_memory("-W", bundle, "--args", "x")
                self.assertEqual((done.returncode, done.stderr), (1, f"brimvale-open: {bundle}: {text}\n"))
                self.assertFalse(os.path.exists(os.path.join(self.work, "Game", "ran.txt")))
        for make in (sized(limit), linked_inside):
            with self.subTest(accepted=make.__name__):
                shutil.rmtree(os.path.join(self.work, "Game"), ignore_errors=True)
                bundle = self.bundle(exe_name="Brimvale Sized")
                make(self.info_plist(bundle))
                done = self.run_in_little_memory("-W", bundle, "--args", "x")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.ran()[1], os.path.join(bundle, "Contents", "MacOS", "Brimvale Sized"))


class WithoutTool(LaunchCase):
    tool = None

    def test_a_missing_game_start_tool_is_an_io_error_and_frees_the_next_launch(self):
        self.install_bundle()
        for _ in range(2):
            self.assertEqual(self.host.err("launch_game"), "I/O error: No such file or directory (os error 2)")
        self.host.wait_log("launch_game: failed to spawn: I/O error: ")


class ThroughTheHost(LaunchCase):
    """The whole road: launch_game, the real tool beside the host, a real bundle, game-exited."""
    tool = "real"

    def test_plays_a_real_bundle(self):
        bundle = self.install_bundle()
        write_executable(os.path.join(bundle, "Contents", "MacOS", "Brimvale"), GAME)
        self.assertEqual(self.play_until_exit(), 0)
        with open(os.path.join(self.root, "Game", "ran.txt")) as f:
            self.assertEqual(f.read().splitlines(), [os.path.join(self.root, "Game"),
                                                     os.path.join(bundle, "Contents", "MacOS", "Brimvale"),
                                                     "--server-mode", "ReleaseHost"])


if __name__ == "__main__":
    unittest.main()
