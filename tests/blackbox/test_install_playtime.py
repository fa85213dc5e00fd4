"""Playtime through the headless host: the stored totals, and a play session left open by a
launcher that was killed while the game ran, counted up to its last heartbeat at the next start."""
import json
import os
import signal
import tempfile
import time
import unittest

from ipc import IpcHost


class Playtime(unittest.TestCase):
    def test_session_left_open_by_a_killed_launcher_is_recovered_at_start(self):
        with tempfile.TemporaryDirectory() as home:
            with IpcHost(home=home) as host:
                self.assertEqual(host.ok("get_playtime_stats"), {"total_seconds": 0, "last_played_at": None})
                # The game runs: the session is open with a heartbeat, and the launcher is killed.
                with open(host.settings_path()) as f:
                    settings = json.load(f)
                settings.update(total_playtime_seconds=100, active_play_started_at=1000,
                                active_play_heartbeat_at=1600, branch="public_test")
                with open(host.settings_path(), "w") as f:
                    json.dump(settings, f)
                host.proc.send_signal(signal.SIGKILL)
                host.proc.wait()

            with IpcHost(home=home) as host:
                self.assertEqual(host.ok("get_playtime_stats"),
                                 {"total_seconds": 700, "last_played_at": "1970-01-01T00:26:40Z"})
                with open(host.settings_path()) as f:
                    settings = json.load(f)
                self.assertIsNone(settings["active_play_started_at"])
                self.assertIsNone(settings["active_play_heartbeat_at"])
                self.assertEqual(settings["branch"], "public_test")

    def test_damaged_settings_are_left_alone(self):
        with tempfile.TemporaryDirectory() as home:
            folder = os.path.join(home, ".local", "share", "Brimvale", "Launcher")
            os.makedirs(folder)
            path = os.path.join(folder, "launcher_settings.json")
            with open(path, "w") as f:
                f.write('{"active_play_started_at": 1')
            with IpcHost(home=home) as host:
                self.assertEqual(host.ok("get_playtime_stats"), {"total_seconds": 0, "last_played_at": None})
                host.wait_log("setup: failed to recover stale playtime session: invalid settings JSON")
            with open(path) as f:
                self.assertEqual(f.read(), '{"active_play_started_at": 1')


if __name__ == "__main__":
    unittest.main()
