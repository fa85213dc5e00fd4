"""The real launcher's main screen under Xvfb, photographed the way a player sees it: the window at
its initial size and at its minimum size, against the fake services. The pictures go to
$BRIMVALE_SCREENSHOTS (make test points it into the build folder) for people to look at; the test
checks that the window paints the page with its artwork at both sizes."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from launcher import LAUNCHER, TITLE, Home, Launcher, service_bases, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake-services"))
from fakesvc import FakeServices  # noqa: E402

# The page alone (gradients, panels, text) paints a few hundred colours; with the play card's
# picture in place the window holds many thousands.
ARTWORK_COLOURS = 4000


def window_id():
    """The launcher's main window while it is viewable."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def capture(wid, path):
    """Photographs the window's content as X holds it; answers (width, height, colours)."""
    if subprocess.run(["import", "-window", wid, path], capture_output=True).returncode != 0:
        return None
    info = subprocess.run(["identify", "-format", "%w %h %k", path], capture_output=True, text=True).stdout.split()
    return tuple(int(v) for v in info) if len(info) == 3 else None


@unittest.skipUnless(os.environ.get("DISPLAY") and LAUNCHER and shutil.which("xdotool") and shutil.which("import"),
                     "needs a display, the launcher binary, xdotool and imagemagick")
class MainScreenPictures(unittest.TestCase):
    def setUp(self):
        self.out = os.environ.get("BRIMVALE_SCREENSHOTS") or tempfile.mkdtemp(prefix="brimvale-screens-")
        os.makedirs(self.out, exist_ok=True)
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.home.write_settings(first_run_prompted=True)
        self.services = FakeServices().start()
        self.addCleanup(self.services.stop)

    def settle(self, wid, name, width, height):
        """Captures until the window has its size and its artwork (WebKit paints the large
        pictures a while after the page shows), then once more for the saved picture."""
        path = os.path.join(self.out, f"{name}.png")

        def painted():
            shot = capture(wid, path)
            return shot if shot and shot[:2] == (width, height) and shot[2] >= ARTWORK_COLOURS else None

        self.assertIsNotNone(wait_for(painted, timeout=90, interval=0.5),
                             f"{name}: the window never showed the artwork at {width}x{height} "
                             f"(last capture {capture(wid, path)})")
        time.sleep(1.5)  # let fonts and fades finish
        final = capture(wid, path)
        self.assertEqual(final[:2], (width, height))
        self.assertGreaterEqual(final[2], ARTWORK_COLOURS)
        return path

    def test_main_screen_with_its_artwork_at_the_initial_and_minimum_sizes(self):
        env = {**self.home.env, **service_bases(self.services.base_url)}
        launcher = Launcher(self.home, env=env)
        self.addCleanup(launcher.stop)
        wid = wait_for(window_id, timeout=30)
        self.assertIsNotNone(wid, launcher.output())

        self.settle(wid, "main-1120x900", 1120, 900)
        subprocess.run(["xdotool", "windowsize", wid, "960", "600"], check=True)
        self.settle(wid, "main-960x600", 960, 600)
        self.assertTrue(launcher.running(), launcher.output())


if __name__ == "__main__":
    unittest.main()
