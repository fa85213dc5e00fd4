"""The settings file through the headless command host, with hostile entries in its folder and with
a second process on the same folder: every call is answered, the quit is never held, and nothing is
written where a link points."""
import json
import os
import stat
import tempfile
import threading
import unittest

from ipc import IpcHost

DEFAULTS = {"notifications_enabled": True, "launch_at_login": False, "close_to_tray": True, "muted_categories": [],
            "last_acked_push_id": 0, "cleared_push_floor_id": 0}
NOT_REGULAR = "I/O error: launcher_settings.json is not a regular file"
TOO_LARGE = "I/O error: launcher_settings.json is larger than 1048576 bytes"
VICTIM = "a file of the player's"


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def launcher_dir(home):
    return os.path.join(home, ".local", "share", "Brimvale", "Launcher")


class HostileEntriesTest(unittest.TestCase):
    def test_what_stands_at_the_file_or_the_old_temporary_name_gets_an_answer_and_the_quit_is_not_held(self):
        """A FIFO at the settings file's name held the first read, and the quit with it, for good; a
        300 MB file was read whole at every use; a link or a FIFO at the fixed temporary name was
        written through or held the first change. Each is set up before the host starts (its start
        reads and changes the file too)."""
        def fifo(path):
            os.mkfifo(path)

        def huge(path):
            with open(path, "w") as f:
                f.truncate(300_000_000)  # sparse: no disk space taken

        def link_to_victim(path):
            os.symlink(os.path.join(os.path.dirname(path), "..", "victim"), path)

        cases = [  # (what, the name, how it is made, the error of a change or None when it is written)
            ("a FIFO at the file's name", "launcher_settings.json", fifo, NOT_REGULAR),
            ("a 300 MB file", "launcher_settings.json", huge, TOO_LARGE),
            ("a FIFO at the old temporary name", "launcher_settings.json.tmp", fifo, None),
            ("a link at the old temporary name", "launcher_settings.json.tmp", link_to_victim, None),
        ]
        for what, name, make, error in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as home:
                folder = launcher_dir(home)
                os.makedirs(folder)
                with open(os.path.join(folder, "..", "victim"), "w") as f:
                    f.write(VICTIM)
                entry = os.path.join(folder, name)
                make(entry)
                before = os.lstat(entry)
                with IpcHost(home=home) as h:
                    if error:
                        self.assertEqual(h.ok("get_notification_settings"), DEFAULTS)
                        self.assertEqual(h.err("mute_category", {"category": "guild"}), error)
                        h.wait_log(f"({error}); falling back to defaults")
                    else:
                        h.ok("mute_category", {"category": "guild"})
                        self.assertEqual(h.ok("get_notification_settings")["muted_categories"], ["guild"])
                    self.assertLess(peak_kib(h.proc.pid), 64 * 1024)
                    h.send("host:quit")
                    self.assertEqual(h.wait_exit(), 0)
                after = os.lstat(entry)
                self.assertEqual((stat.S_IFMT(after.st_mode), after.st_size, after.st_ino),
                                 (stat.S_IFMT(before.st_mode), before.st_size, before.st_ino), "left as it was")
                with open(os.path.join(folder, "..", "victim")) as f:
                    self.assertEqual(f.read(), VICTIM)
                left = sorted(n for n in os.listdir(folder) if n.startswith("launcher_settings.json."))
                self.assertEqual(left, ["launcher_settings.json.tmp"] if name.endswith(".tmp") else [])


class HostileNeighboursTest(unittest.TestCase):
    def test_a_fifo_beside_the_settings_holds_no_call(self):
        """The game's state files lie in the settings folder, and the autostart entry in the user's
        configuration folder: a FIFO at any of their names held the first call that read it, for
        good. Each is answered now, the state file's read with a clear error."""
        cases = [  # (what, the FIFO's path below HOME, the call, its error or None when it answers)
            ("the state file", ".local/share/Brimvale/Launcher/state.json", "verify_install",
             "I/O error: state.json is not a regular file"),
            ("the state an install set aside", ".local/share/Brimvale/Launcher/state.json.tmp", "verify_install", None),
            ("the autostart entry", ".config/autostart/" + os.environ.get("BRIMVALE_IDENTIFIER", "com.brimvale.launcherapp")
             + ".desktop", "get_notification_settings", None),
        ]
        for what, name, cmd, error in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as home:
                path = os.path.join(home, name)
                os.makedirs(os.path.dirname(path))
                os.mkfifo(path)
                with IpcHost(home=home) as h:
                    if error:
                        self.assertEqual(h.err(cmd), error)
                    else:
                        h.ok(cmd)
                    h.send("host:quit")
                    self.assertEqual(h.wait_exit(), 0)
                self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode), "left as it was")


class TwoProcessesTest(unittest.TestCase):
    def test_two_hosts_on_one_folder_change_settings_side_by_side_without_a_failure(self):
        """Two launchers on one data folder shared one temporary name, and most of their
        changes failed with "No such file or directory". Each host here makes 1,500 changes one
        after the other (so each is a write of its own), both at once: every one is answered
        without an error, and the file is one whole record at the end. The two processes do not
        lock each other out, so a change of one may be overwritten by the other's write made from
        an older read (the number is printed, not asserted)."""
        per_host, names = 1500, 100
        with tempfile.TemporaryDirectory() as home, IpcHost(home=home) as a, IpcHost(home=home) as b:
            failures = []

            def drive(tag, h):
                for i in range(per_host):
                    # Blocks of a hundred mutes and a hundred unmutes, ending with mutes.
                    cmd = "mute_category" if (i // names) % 2 == 0 else "unmute_category"
                    answer = h.call(cmd, {"category": f"{tag}{i % names}"})
                    if not answer["ok"]:
                        failures.append(answer["error"])

            drivers = [threading.Thread(target=drive, args=(tag, h)) for tag, h in (("a", a), ("b", b))]
            for d in drivers:
                d.start()
            for d in drivers:
                d.join()
            self.assertEqual(failures, [])
            with open(os.path.join(launcher_dir(home), "launcher_settings.json"), encoding="utf-8") as f:
                muted = json.load(f)["muted_categories"]
            self.assertEqual(len(muted), len(set(muted)))
            self.assertEqual([n for n in os.listdir(launcher_dir(home)) if n.startswith("launcher_settings.json.")], [])
            print(f"\n{2 * per_host} changes, none failed; {2 * names - len(muted)} of the {2 * names} last mutes "
                  "lost to the other process's write")


if __name__ == "__main__":
    unittest.main()
