"""The launcher's tray icon as a Linux panel shows it. No panel runs under Xvfb, so a stand-in tray
host (tray_host.py) takes the StatusNotifierWatcher name on a private session bus, reads the icon
that the launcher's indicator names, and draws it on a light and a dark panel strip at the sizes
panels use. The window is photographed (into $BRIMVALE_SCREENSHOTS when given), and every drawing
of the icon must stand out from both panels: panels draw the picture as it is, so a white
template image, which the menu bar tints, vanishes on a light one."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from launcher import LAUNCHER, START, Home, Launcher, end_process, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from private_keyring import PrivateKeyring  # noqa: E402

# The share of an icon's square that must differ from the panel by at least this contrast ratio
# (WCAG's for large graphics): a shape a player can make out, not a few stray pixels.
CONTRAST = 3.0
SHARE = 0.12


def gi_python():
    """A Python that has GTK through GObject introspection (Debian's, when the tests' lacks it)."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"],
                capture_output=True).returncode == 0:
            return candidate
    return None


GI_PYTHON = gi_python()


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def pixels(path, box):
    """The RGB pixels of `box` ([x, y, w, h]) of a picture."""
    x, y, w, h = box
    raw = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


class StandInHost:
    """tray_host.py on the given bus; its JSON lines collected as they come."""

    def __init__(self, env, log_path):
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.proc = subprocess.Popen([GI_PYTHON, os.path.join(HERE, "tray_host.py")], env=env, text=True,
                                     stdout=subprocess.PIPE, stderr=self._log, stdin=subprocess.DEVNULL)
        self.events = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.events.append(json.loads(line))
            except ValueError:
                pass

    def event(self, kind, timeout=START):
        return wait_for(lambda: next((e[kind] for e in self.events if kind in e), None), timeout)

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        end_process(self.proc)
        self.proc.stdout.close()
        self._log.close()


@unittest.skipUnless(os.environ.get("DISPLAY") and LAUNCHER and GI_PYTHON and shutil.which("xdotool")
                     and shutil.which("import"), "needs a display, the launcher, python3-gi, xdotool and imagemagick")
class TrayIconOnPanels(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.home.write_settings(first_run_prompted=True)
        # A bus of the test's own: the watcher name on it must not reach the other window tests.
        self.bus = PrivateKeyring(os.path.join(self.home.root, "bus")).start()
        self.addCleanup(self.bus.stop)
        self.env = {**self.home.env, "DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        self.out = os.environ.get("BRIMVALE_SCREENSHOTS") or tempfile.mkdtemp(prefix="brimvale-tray-")
        os.makedirs(self.out, exist_ok=True)

    def test_the_icon_stands_out_on_light_and_dark_panels(self):
        host = StandInHost(self.env, os.path.join(self.home.root, "tray-host.log"))
        self.addCleanup(host.stop)
        self.assertTrue(host.event("ready"), host.log())
        launcher = Launcher(self.home, "--minimized", env=self.env)
        self.addCleanup(launcher.stop)

        item = host.event("item")
        self.assertIsNotNone(item, launcher.output())
        self.assertTrue(launcher.wait_output("tray: system tray initialised"), launcher.output())
        # Named by the file's absolute path, never through an icon-theme folder of ours.
        icon = item["IconName"]
        self.assertTrue(icon.startswith(self.home.root) and icon.endswith(".png"), item)
        self.assertFalse(item.get("IconThemePath"), item)
        self.assertEqual(item.get("Title"), "Brimvale Launcher")

        shown = host.event("shown")
        self.assertIsNotNone(shown, host.log())
        self.assertTrue(all(shown["drawn"].values()), shown)
        path = os.path.join(self.out, "tray-on-light-and-dark-panels.png")

        def captured():
            wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{shown['title']}$"],
                                 capture_output=True, text=True).stdout.split()
            if not wid or subprocess.run(["import", "-window", wid[0], path], capture_output=True).returncode:
                return False
            # drawn once the panel colours are there
            return all(pixels(path, [1, panel["y"] + 1, 1, 1])[0] == tuple(panel["rgb"]) for panel in shown["panels"])
        self.assertTrue(wait_for(captured, interval=1.0), "the stand-in panel never showed")

        faint = []
        for panel in shown["panels"]:
            for box in panel["boxes"]:
                size = box[2]
                standing_out = sum(contrast(p, panel["rgb"]) >= CONTRAST for p in pixels(path, box))
                if standing_out < SHARE * size * size:
                    faint.append(f"{panel['name']} panel, {size} px: {standing_out} of {size * size} pixels stand out")
        self.assertEqual(faint, [], f"see {path}")
        self.assertTrue(launcher.running(), launcher.output())


if __name__ == "__main__":
    unittest.main()
