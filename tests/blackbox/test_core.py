"""The launcher core through the headless command host: protocol, branch and developer mode,
preferences, and the settings file it leaves on disk."""
import json
import os
import select
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from ipc import IpcHost, IPC_BINARY

PASSWORD = "brimvale-dev-mode"  # the test build's developer password


class ProtocolTest(unittest.TestCase):
    def test_answers_carry_the_request_id_and_bad_lines_get_an_error(self):
        with IpcHost() as h:
            h.send_raw("this is not json")
            h.send_raw('{"id":"abc","cmd":"get_platform","args":{}}')
            self.assertEqual(h.wait("abc"), {"id": "abc", "ok": True, "value": "macos-universal"})
            self.assertEqual(h.call("no_such_command")["error"], "Command no_such_command not found")
            self.assertEqual(h.wait(None)["ok"], False)

    def test_an_unknown_name_comes_back_as_sent_and_a_huge_one_cut(self):
        with IpcHost() as h:
            self.assertEqual(h.call("foo")["error"], "Command foo not found")
            self.assertEqual(h.call("chat_ack ")["error"], "Command chat_ack  not found")
            huge = "é" + "x" * 500_000
            self.assertEqual(h.call(huge)["error"], "Command é" + "x" * 299 + "… not found")

    def test_end_of_input_waits_for_calls_in_flight_and_exits_zero(self):
        with tempfile.TemporaryDirectory() as home:
            env = {"HOME": home, "XDG_DATA_HOME": home + "/d", "XDG_CONFIG_HOME": home + "/c", "PATH": os.environ["PATH"]}
            reqs = "".join(json.dumps({"id": i, "cmd": "get_branch", "args": {}}) + "\n" for i in range(50))
            out = subprocess.run([IPC_BINARY], input=reqs, capture_output=True, text=True, env=env, timeout=60)
            self.assertEqual(out.returncode, 0)
            lines = [json.loads(l) for l in out.stdout.splitlines()]
            answers = [l for l in lines if "event" not in l]  # the chat poller reports from the start
            self.assertEqual(sorted(a["id"] for a in answers), list(range(50)))
            self.assertTrue(all(a["value"] == "prod" for a in answers))
            self.assertIn("[brimvale::settings][INFO] settings::read: no file at", out.stderr)


    def test_a_line_longer_than_any_call_is_refused_without_being_held(self):
        def peak_kib(pid):
            with open(f"/proc/{pid}/status") as f:
                return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))

        with IpcHost() as h:
            self.assertEqual(h.ok("get_branch"), "prod")
            # 20 MB of zeros in an array: parsed whole, this took the host to about 1 GB.
            zeros = ",".join(["0"] * 10_000_000)
            h.send_raw('{"id":1,"cmd":"mute_category","args":{"category":"x","pad":[' + zeros + "]}}")
            self.assertEqual(h.wait(None), {"id": None, "ok": False,
                                            "error": "invalid request: call too large: over 1048576 bytes"})
            self.assertLess(peak_kib(h.proc.pid), 32 * 1024)
            # The largest call that fits runs, and the host goes on with the next line.
            fill = ",".join(["0"] * ((1048576 - 80) // 2))
            line = '{"id":2,"cmd":"mute_category","args":{"category":"x","pad":[' + fill + "]}}"
            self.assertLessEqual(len(line), 1048576)
            h.send_raw(line)
            self.assertEqual(h.wait(2), {"id": 2, "ok": True, "value": None})
            self.assertEqual(h.ok("get_notification_settings")["muted_categories"], ["x"])
            self.assertLess(peak_kib(h.proc.pid), 96 * 1024)


class CallOrderTest(unittest.TestCase):
    """The page's synchronous calls answer in the order it made them, and what they change is on
    the disk when the launcher quits."""

    @staticmethod
    def lines(calls, first_id=1):
        return "\n".join(json.dumps({"id": first_id + i, "cmd": cmd, "args": args}) for i, (cmd, args) in enumerate(calls))

    def answer_ids(self, h):
        return [m["id"] for m in map(json.loads, h.stdout_lines) if "id" in m]

    def test_synchronous_calls_answer_in_call_order(self):
        calls = [("mute_category", {"category": f"c{i}"}) if i % 2 else ("set_active_locale", {"lang": f"l{i}"})
                 for i in range(30)]
        with IpcHost() as h:
            h.send_raw(self.lines(calls))  # one write: the host has them all before the first answer
            for i in range(30):
                self.assertTrue(h.wait(i + 1)["ok"])
            self.assertEqual(self.answer_ids(h), list(range(1, 31)))
            self.assertEqual(len(h.ok("get_notification_settings")["muted_categories"]), 15)

    def test_a_change_queued_at_quit_is_on_disk_after_quit(self):
        # Every write of the settings file is held back, as on a disk busy with a game's install.
        # One write is under way when forty-one more changes and the quit arrive behind it: they
        # are written together in one more write, and the quit waits for both, although together
        # they take longer than the 2 s that the quit gives a keychain call that does not finish.
        flush_ms = 1250
        calls = [("clear_push_notifications", {"id": i}) for i in range(2, 41)]
        calls += [("mute_category", {"category": "guild"}), ("set_close_to_tray", {"enabled": False})]
        with IpcHost(env={"BRIMVALE_HEADLESS_SETTINGS_FLUSH_MS": str(flush_ms)}) as h:
            self.assertEqual(h.ok("get_branch"), "prod")
            h.send("clear_push_notifications", {"id": 1})
            held = h.wait_log(f"settings::write: slowed by {flush_ms} ms for a test")
            h.send_raw(self.lines(calls, first_id=100) + "\n" + json.dumps({"id": 999, "cmd": "host:quit"}))
            self.assertEqual(h.wait_exit(), 0)
            with open(h.settings_path()) as f:
                saved = json.load(f)
            after = h.stderr_lines[h.stderr_lines.index(held):]
        self.assertEqual((saved["cleared_push_floor_id"], saved["muted_categories"], saved["close_to_tray"]),
                         (40, ["guild"], False))
        self.assertEqual(len([line for line in after if "settings::write: dev_mode_unlocked=" in line]), 2)
        self.assertFalse([line for line in after if "] exit: " in line])

    def test_a_quit_waits_for_a_write_under_way_past_the_keychains_bound(self):
        # One write, held back twice the 2 s that the quit gives a keychain call that does not
        # finish, is under way when the quit comes: the quit waits for it. Its change is logged as
        # saved once its write is done, not before.
        flush_ms = 4000
        with IpcHost(env={"BRIMVALE_HEADLESS_SETTINGS_FLUSH_MS": str(flush_ms)}) as h:
            self.assertEqual(h.ok("get_branch"), "prod")
            h.send("set_close_to_tray", {"enabled": False})
            held = h.wait_log(f"settings::write: slowed by {flush_ms} ms for a test")
            h.send_raw(json.dumps({"id": 999, "cmd": "host:quit"}))
            self.assertEqual(h.wait_exit(), 0)
            with open(h.settings_path()) as f:
                saved = json.load(f)
            log = h.stderr_lines[h.stderr_lines.index(held):]
        self.assertFalse(saved["close_to_tray"])
        written = [i for i, line in enumerate(log) if "settings::write: dev_mode_unlocked=" in line]
        logged = [i for i, line in enumerate(log) if line.endswith("] settings: close_to_tray=false")]
        self.assertEqual((len(written), len(logged)), (1, 1), log)
        self.assertLess(written[0], logged[0], "the change was logged as saved before its write")
        self.assertFalse([line for line in log if "] exit: " in line])


class BranchAndPreferencesTest(unittest.TestCase):
    def test_a_players_session_leaves_the_documented_settings_file(self):
        with IpcHost() as h:
            self.assertEqual(h.err("set_branch", {"branch": "dev"}), "dev mode not unlocked")
            self.assertIs(h.ok("unlock_dev_mode", {"password": "nope"}), False)
            self.assertIs(h.ok("unlock_dev_mode", {"password": PASSWORD + "\n"}), True)
            h.ok("set_branch", {"branch": "test"})
            self.assertEqual(h.ok("get_branch"), "test")
            h.ok("set_notifications_enabled", {"enabled": False})
            h.ok("mute_category", {"category": "events"})
            h.ok("set_launch_at_login", {"enabled": True})
            with open(h.settings_path(), encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(text, """{
  "dev_mode_unlocked": true,
  "branch": "test",
  "notifications_enabled": false,
  "launch_at_login": true,
  "first_run_prompted": false,
  "last_seen_push_id": 0,
  "last_acked_push_id": 0,
  "cleared_push_floor_id": 0,
  "close_to_tray": true,
  "muted_categories": [
    "events"
  ],
  "total_playtime_seconds": 0,
  "last_played_at": null,
  "active_play_started_at": null,
  "active_play_heartbeat_at": null,
  "pending_chat_peer_id": null,
  "pending_chat_peer_at": null,
  "telemetry_install_id": null
}""")
            entry = os.path.join(h.home, ".config", "autostart", "com.brimvale.launcherapp.desktop")
            with open(entry) as f:
                self.assertIn(f'Exec="{os.path.realpath(IPC_BINARY)}" --minimized\n', f.read())
            h.ok("lock_dev_mode")
            self.assertEqual(h.ok("get_branch"), "prod")
            h.wait_log("[brimvale][INFO] lock_dev_mode: locked, branch=prod")
            self.assertNotIn(PASSWORD, "\n".join(h.stderr_lines))

    def test_open_logs_folder_hands_the_folder_to_xdg_open(self):
        with tempfile.TemporaryDirectory() as bindir:
            record = os.path.join(bindir, "opened")
            tool = os.path.join(bindir, "xdg-open")
            with open(tool, "w") as f:
                # The record appears whole (a rename), once the tool has also written to its output.
                f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{record}.new"\necho stray output\n'
                        f'mv "{record}.new" "{record}"\n')
            os.chmod(tool, stat.S_IRWXU)
            with IpcHost(env={"PATH": bindir + ":" + os.environ["PATH"]}) as h:
                # Answered once the tool has ended, or has run for the seconds that make it a file
                # manager at work: on a busy machine it may not have got as far as its record.
                self.assertIsNone(h.ok("open_logs_folder"))
                logs = os.path.join(h.launcher_dir, "logs")
                self.assertTrue(os.path.isdir(logs))
                self.assertEqual(wait_for_file(record), logs + "\n")
                # The tool's own output never reaches the protocol stream.
                self.assertEqual(h.ok("get_platform"), "macos-universal")

    def test_a_folder_the_desktop_cannot_show_is_an_error_of_the_command(self):
        def opener(bindir, script):
            tool = os.path.join(bindir, "xdg-open")
            with open(tool, "w") as f:
                f.write("#!/bin/sh\n" + script)
            os.chmod(tool, stat.S_IRWXU)

        with tempfile.TemporaryDirectory() as bindir:
            env = {"PATH": bindir + ":" + os.environ["PATH"]}
            # What xdg-open says and does where no file manager is installed.
            opener(bindir, "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n")
            with IpcHost(env=env) as h:
                games = os.path.join(h.install_root, "Game")
                logs = os.path.join(h.launcher_dir, "logs")
                for command, folder in (("open_install_folder", games), ("open_logs_folder", logs)):
                    with self.subTest(command=command):
                        error = h.err(command)
                        self.assertTrue(error.startswith(f"xdg-open: no method available for opening '{folder}"), error)
                        self.assertTrue(os.path.isdir(error.split("'")[1]))
                        # Its words still reach the log as well.
                        h.wait_log(error)
                opener(bindir, "exit 4\n")  # failing without a word
                self.assertEqual(h.err("open_logs_folder"), "xdg-open ended with exit status 4")
                opener(bindir, "kill -TERM $$\n")
                self.assertEqual(h.err("open_logs_folder"), "xdg-open was ended by signal 15")
                # A file manager that xdg-open runs in the foreground is at work, not failing.
                pid_file = os.path.join(bindir, "pid")
                opener(bindir, f"echo $$ > {pid_file}\necho working >&2\nexec sleep 120\n")
                try:
                    self.assertIsNone(h.ok("open_logs_folder"))
                    h.wait_log("working")
                finally:
                    with open(pid_file) as f:
                        os.kill(int(f.read()), 15)
                self.assertEqual(h.ok("get_platform"), "macos-universal")


class OpenedFolderOutlivesHostTest(unittest.TestCase):
    # xdg-open runs some file managers in the foreground, under itself. This one, once told to
    # (after the host has ended), writes to both of its outputs, far more than anything may keep of
    # it, leaves a mark, and stays until it is told to go.
    OPENER = '#!/bin/sh\necho "opening $1" >&2\n"$(dirname "$0")/file-manager"\n'
    FILE_MANAGER = """#!/bin/sh
here=$(dirname "$0")
echo $$ > "$here/pid.new" && mv "$here/pid.new" "$here/pid"
read go < "$here/go"
echo "still showing the folder" >&2
echo "still showing the folder"
head -c 32M /dev/zero
head -c 32M /dev/zero >&2
exec 3<>"$here/go"
echo written > "$here/after.new" && mv "$here/after.new" "$here/after"
read go <&3
"""
    # What its outputs may take of the disk: what a launcher keeps of them is 64 KiB.
    MOST_BYTES_ON_DISK = 1024 * 1024

    @staticmethod
    def held(pid):
        """What a process's descriptors refer to (a pipe, a socket, a file), /dev/null left out."""
        targets = set()
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                targets.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
            except FileNotFoundError:
                pass
        return targets - {"/dev/null"}

    def test_the_file_manager_goes_on_writing_after_the_host_has_ended_at_no_cost_of_disk(self):
        def quit_normally(h):
            h.proc.stdin.close()
            self.assertEqual(h.proc.wait(30), 0)

        def hang_up(h):
            os.killpg(h.proc.pid, signal.SIGHUP)  # what a terminal that closes sends its session
            self.assertEqual(h.proc.wait(30), -signal.SIGHUP)

        def tell_to_go_on(bindir):
            try:  # the file manager waits to be told: it must still be there
                go = os.open(os.path.join(bindir, "go"), os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                self.fail(f"the file manager did not outlive the host: {e}")
            os.write(go, b"go\n")
            os.close(go)

        for how, quit in (("quits", quit_normally), ("its terminal hangs up", hang_up)):
            with self.subTest(how), tempfile.TemporaryDirectory() as bindir:
                for name, text in (("xdg-open", self.OPENER), ("file-manager", self.FILE_MANAGER)):
                    with open(os.path.join(bindir, name), "w") as f:
                        f.write(text)
                    os.chmod(os.path.join(bindir, name), stat.S_IRWXU)
                os.mkfifo(os.path.join(bindir, "go"))
                # In a session of its own, as a launcher started from a terminal is.
                with IpcHost(env={"PATH": bindir + ":" + os.environ["PATH"]}, wrapper=("setsid",)) as h:
                    self.assertIsNone(h.ok("open_install_folder"))
                    # What it said in its first seconds reaches the host's log.
                    h.wait_log("opening " + os.path.join(h.install_root, "Game"))
                    pid = int(wait_for_file(os.path.join(bindir, "pid")))
                    shared = self.held(pid) & self.held(h.proc.pid)
                    self.assertFalse(shared, "the file manager holds what the host holds")
                    pidfd = os.pidfd_open(pid)
                    try:
                        quit(h)
                        tell_to_go_on(bindir)
                        self.assertEqual(wait_for_file(os.path.join(bindir, "after")), "written\n")
                        # Its outputs, whatever they lead to (it may be a file no folder names),
                        # hold next to nothing of the 64 MiB on the disk.
                        for fd in (1, 2):
                            held = os.stat(f"/proc/{pid}/fd/{fd}")
                            self.assertLess(held.st_blocks * 512, self.MOST_BYTES_ON_DISK,
                                            f"output {fd}: {os.readlink(f'/proc/{pid}/fd/{fd}')}")
                        tell_to_go_on(bindir)
                        ended, _, _ = select.select([pidfd], [], [], 30)
                        self.assertTrue(ended, "the file manager did not end after it was told to go")
                    finally:
                        os.close(pidfd)


def wait_for_file(path, timeout=30):
    """The text of a file another process writes whole (by a rename) once it exists."""
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} was never written")
        time.sleep(0.02)
    with open(path) as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
