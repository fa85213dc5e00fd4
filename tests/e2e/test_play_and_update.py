"""The real window against the fake services: Install, then Play runs the demo game and the card
returns to Play when it exits; the update gate installs a signed newer launcher and the launcher
restarts into it, its new window in the page's colour from its map; a forged package is refused with nothing replaced. With BRIMVALE_E2E_SHOTS set,
each step leaves a screenshot of the screen there."""
import os
import shutil
import signal
import sys
import unittest

from launcher import (EXIT, START, TEST_LAUNCHER, XWIN, FrameWatch, Home, Launcher, WebDriver,
                      colours_before_the_page, free_port, light_frames, page_background, pidfd, screenshot,
                      service_bases, wait_ended, wait_for, wait_window)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fake-services"))
from fakesvc import FakeServices  # noqa: E402
import minisign_tool  # noqa: E402

NEXT_LAUNCHER = os.environ.get("BRIMVALE_LAUNCHER_NEXT", "")
NEXT = os.environ.get("BRIMVALE_NEXT_VERSION", "")
PLATFORM = "linux-x86_64"


class WithServices(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.home.write_settings(first_run_prompted=True)
        self.fake = FakeServices(data_dir=os.path.join(self.home.root, "services")).start()
        self.addCleanup(self.fake.stop)
        base = self.fake.base_url
        self.env = dict(self.home.env, **service_bases(base), BRIMVALE_RELEASE_HOST=base)

    def log(self):
        path = os.path.join(self.home.root, ".local/share/Brimvale/Launcher/logs/launcher.log")
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()


@unittest.skipUnless(os.environ.get("DISPLAY") and TEST_LAUNCHER and shutil.which("WebKitWebDriver"),
                     "needs a display, the launcher binary and WebKitWebDriver")
class PlayInTheWindow(WithServices):
    def button(self):
        """The play card's main button as "Label" when enabled, "(Label)" when not."""
        return self.driver.execute(
            "const b = document.querySelector('.play-card__button');"
            "return b ? (b.disabled ? '(' + b.textContent.trim() + ')' : b.textContent.trim()) : null;")

    def game(self):
        """The pid of the demo game this test's launcher started (its script, under this HOME), or
        None while there is none."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if any(a.startswith(self.home.root.encode()) and a.endswith(b"/Contents/MacOS/Brimvale") for a in args):
                return int(pid)
        return None

    def close_game(self):
        """Ends the demo game, as the player closing it does, and waits for it by its id."""
        game = self.game()
        fd = pidfd(game) if game else None
        if fd is not None:
            signal.pidfd_send_signal(fd, signal.SIGTERM)
            wait_ended([fd], EXIT)

    def test_install_then_play_runs_the_demo_game_until_it_exits(self):
        # The game plays until the player closes it, which this test does once the card says so.
        self.env["BRIMVALE_DEMO_GAME_SECONDS"] = "600"
        self.addCleanup(self.close_game)
        self.driver = WebDriver(self.env)
        self.addCleanup(self.driver.quit)
        self.driver.start(TEST_LAUNCHER, ["--automation"])
        d = self.driver
        self.assertEqual(wait_for(lambda: self.button() == "Install", START), True, f"{self.button()}\n{d.output()}")
        screenshot("play-1-not-installed")
        d.click(d.find(".play-card__button"))
        # The install: a download, its check and the extraction, on a busy disk too.
        self.assertEqual(wait_for(lambda: self.button() == "Play", START), True, self.button())
        screenshot("play-2-installed")
        d.click(d.find(".play-card__button"))
        self.assertEqual(wait_for(lambda: self.button() == "(Running)"), True, self.button())
        screenshot("play-3-running")
        self.assertTrue(wait_for(self.game, interval=0.2), "the demo game runs")
        self.close_game()  # as the player does
        # The launcher sees the game's end when it happens: the card is back to Play.
        self.assertEqual(wait_for(lambda: self.button() == "Play"), True, self.button())
        screenshot("play-4-exited")
        log = self.log()
        self.assertIn("launch_game: branch=prod server_mode=ReleaseHost", log)
        self.assertRegex(log, r"launch_game: child \(pid=\d+\) exited with code 0")


@unittest.skipUnless(os.environ.get("DISPLAY") and TEST_LAUNCHER and NEXT_LAUNCHER and XWIN and shutil.which("WebKitWebDriver"),
                     "needs a display, both launcher binaries, brimvale-xwin and WebKitWebDriver")
class UpdateGate(WithServices):
    def setUp(self):
        super().setUp()
        self.app = os.path.join(self.home.root, "app")
        os.makedirs(self.app)
        self.installed = shutil.copy2(TEST_LAUNCHER, os.path.join(self.app, "brimvale-launcher"))
        with open(self.installed, "rb") as f:
            self.installed_bytes = f.read()

    def offer(self, package, **entry):
        self.fake.state({"launcher_release": {"version": NEXT, "notes": "Faster starts.",
                                              "pub_date": "2025-03-01T09:05:00Z",
                                              "platforms": {PLATFORM: {"package": "next", **entry}}},
                         "launcher_packages": {"next": package}})

    def start(self):
        """The installed launcher, with a remote inspector a WebDriver can attach to later."""
        self.inspector = f"127.0.0.1:{free_port()}"
        launcher = Launcher(self.home, "--automation", binary=self.installed,
                            env=dict(self.env, WEBKIT_INSPECTOR_SERVER=self.inspector))
        self.addCleanup(launcher.stop)
        return launcher

    def attach(self, launcher):
        driver = WebDriver(self.env, target=self.inspector)
        self.addCleanup(driver.quit)
        try:
            driver.attach()
        except RuntimeError as error:
            # The port was free when it was picked; another process can take it before the
            # launcher listens, which WebKit only logs.
            if "Failed to start remote inspector server" in launcher.output():
                raise RuntimeError(f"the launcher's inspector port {self.inspector} was taken by another process "
                                   f"before the launcher listened on it: run the test again\n{launcher.output()}") from None
            raise
        return driver

    def test_the_gate_installs_a_signed_newer_launcher_and_restarts_into_it(self):
        self.offer(NEXT_LAUNCHER)
        # A slow package host (a pause after every 256 KiB of the 6 MB package), so the gate is seen
        # at work: a few seconds, half a minute when it is photographed.
        slow = 1000 if os.environ.get("BRIMVALE_E2E_SHOTS") else 100
        self.fake.set_fault("/launcher-packages/", "slow", chunk_ms=slow)
        # The window's pictures at the start and again after the restart.
        watch = FrameWatch(maps=2)
        self.addCleanup(watch.stop)
        launcher = self.start()
        self.assertTrue(launcher.wait_output("apply_launcher_update: downloading"), launcher.output())
        screenshot("update-1-gate", timeout=25)
        self.assertTrue(launcher.wait_output(f"startup: Brimvale Launcher version={NEXT}"), launcher.output())
        self.assertTrue(launcher.running(), "the same process goes on as the new launcher")
        with open(self.installed, "rb") as f, open(NEXT_LAUNCHER, "rb") as g:
            self.assertTrue(f.read() == g.read(), "the installed launcher is the new one")
        wait_window("viewable", launcher)
        # The new process's window shows the page's background from its map, as the first did.
        first, restarted = (watch.wait_drawn(maps=2) + [{}, {}])[:2]
        said = f"pictures (ms, light per thousand, colours, commonest): first start {first}, restarted {restarted}"
        self.assertIsNotNone(restarted.get("drawn"), said)
        self.assertEqual(light_frames(first) + light_frames(restarted), [], said)
        self.assertLessEqual(colours_before_the_page(restarted), {page_background()}, said)
        screenshot("update-2-restarted")
        d = self.attach(launcher)
        self.assertEqual(d.invoke("plugin:app|version"), NEXT)
        self.assertIsNone(d.invoke("check_launcher_update"))
        self.assertTrue(wait_for(lambda: d.execute("return !!document.querySelector('.play-card');")))

    def test_a_forged_package_is_refused_in_the_gate_with_nothing_replaced(self):
        flipped = bytearray(open(NEXT_LAUNCHER, "rb").read())
        flipped[len(flipped) // 3] ^= 0x40
        forged = os.path.join(self.home.root, "forged")
        with open(forged, "wb") as f:
            f.write(flipped)
        genuine = minisign_tool.sign(NEXT_LAUNCHER, minisign_tool.release_comment(NEXT, PLATFORM))
        self.offer(forged, signature=minisign_tool.encode(genuine))
        launcher = self.start()
        self.assertTrue(launcher.wait_output("apply_launcher_update: install failed: "), launcher.output())
        d = self.attach(launcher)
        text = lambda: d.execute("return document.body.innerText;")  # noqa: E731
        self.assertTrue(wait_for(lambda: "The update couldn't be installed." in text()), text())
        self.assertIn("the launcher update's signature does not match the package", text())
        screenshot("update-3-refused")
        with open(self.installed, "rb") as f:
            self.assertTrue(f.read() == self.installed_bytes, "the installed launcher is untouched")
        self.assertEqual(os.listdir(self.app), ["brimvale-launcher"])
        self.assertTrue(launcher.running())
        self.assertEqual(d.invoke("plugin:app|version"), launcher_version())


def launcher_version():
    import json
    with open(os.path.join(minisign_tool.ROOT, "manifest", "app.json")) as f:
        return json.load(f)["version"]


if __name__ == "__main__":
    unittest.main()
