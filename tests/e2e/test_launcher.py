"""The launcher binary end to end: start-up, single instance, the main window's life, exit codes,
the window's first pictures and real key presses in it, and WebKitWebDriver clicking in the real
page. Needs a display and a session bus (make test provides Xvfb and a private bus)."""
import json
import os
import shutil
import subprocess
import sys
import unittest

from launcher import (LAUNCHER, START, STEP, TEST_LAUNCHER, TITLE, XWIN, FrameWatch, Home, Launcher, WebDriver,
                      close_window, colours_before_the_page, light_frames, page_background, service_bases, wait_for,
                      wait_window, window_state)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "fake-services"))
from fakesvc import FakeServices  # noqa: E402

IDENTIFIER = "com.brimvale.launcherapp"  # the test build's application identifier
NO_TRAY_WARNING = "[WARN] setup: failed to build tray: no system tray host is running"


@unittest.skipUnless(os.environ.get("DISPLAY") and LAUNCHER, "needs a display and the launcher binary")
class LauncherProcess(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.started = []

    def start(self, *args, env=None, binary=None):
        launcher = Launcher(self.home, *args, env=env, binary=binary)
        self.started.append(launcher)
        self.addCleanup(launcher.stop)
        return launcher

    def test_minimized_start_stays_hidden_until_a_second_start_hands_over(self):
        first = self.start("--minimized")
        self.assertTrue(first.wait_output("startup: --minimized present, starting hidden in tray"), first.output())
        self.assertIn(window_state(), ("none", "hidden"))
        # A second start, even one with --minimized, shows the running one's window and ends.
        second = self.start("--minimized")
        self.assertEqual(second.wait_exit(START), 0, second.output())
        wait_window("viewable", first)
        self.assertTrue(first.running())
        self.assertNotIn("startup:", second.output(), "the second start never got as far as its own start-up")

    @unittest.skipUnless(TEST_LAUNCHER, "needs the launcher's test build")
    def test_a_second_start_during_a_slow_first_start_hands_over_at_once(self):
        # The first start holds in its set-up until this test lets it go: for as long as a second
        # start takes, however slow the machine.
        gate = os.path.realpath(os.path.join(self.home.root, "setup-gate"))
        os.mkfifo(gate)
        holding = os.open(gate, os.O_RDWR)  # a writer: the set-up waits until it is closed
        env = dict(self.home.env, BRIMVALE_TEST_SETUP_GATE=gate)
        first = self.start("--minimized", env=env, binary=TEST_LAUNCHER)
        self.addCleanup(lambda: holding is not None and os.close(holding))  # before the launcher is ended

        def at_the_gate():
            """Whether the first start has the pipe open: its set-up is waiting there."""
            try:
                return any(os.readlink(f"/proc/{first.pid}/fd/{fd}") == gate for fd in os.listdir(f"/proc/{first.pid}/fd"))
            except OSError:
                return False
        held = wait_for(lambda: at_the_gate() or "starting hidden in tray" in first.output() or not first.running(),
                        START)
        self.assertTrue(held and at_the_gate(), f"the first start is not held in its set-up\n{first.output()}")
        self.assertTrue(self.home.instance_socket(), "the first start holds the single-instance guard")
        second = self.start()
        self.assertEqual(second.wait_exit(START), 0, second.output())
        self.assertNotIn("starting hidden in tray", first.output(), "answered while the first start was still setting up")
        self.assertNotEqual(window_state(), "viewable", "the window was shown before the set-up")
        os.close(holding)
        holding = None
        # The "show" it asked for comes once the first is up, though that one started hidden.
        wait_window("viewable", first)
        self.assertTrue(first.running())

    def test_the_product_has_no_automation_switch(self):
        with open(LAUNCHER, "rb") as f:
            product = f.read()
        self.assertNotIn(b"--automation", product)
        self.assertNotIn(b"BRIMVALE_TEST_", product)
        self.assertIn(b"--minimized", product)

    def test_plain_start_shows_the_window_without_a_tray_host(self):
        self.home.write_settings(first_run_prompted=True)
        launcher = self.start()
        wait_window("viewable", launcher)
        self.assertTrue(launcher.wait_output(NO_TRAY_WARNING), launcher.output())
        self.assertTrue(launcher.running())

    def test_start_writes_the_desktop_entry_naming_the_executable(self):
        # Written beside the window's start rather than before it: it still arrives, whole.
        self.home.write_settings(first_run_prompted=True)
        launcher = self.start()
        entry = os.path.join(self.home.root, ".local/share/applications", f"{IDENTIFIER}.desktop")
        self.assertTrue(wait_for(lambda: os.path.exists(entry), START), launcher.output())
        with open(entry) as f:
            text = f.read()
        self.assertIn(f"Exec=\"{os.path.realpath(LAUNCHER)}\"\n", text)
        self.assertIn(f"StartupWMClass={os.path.basename(LAUNCHER)}\n", text)
        # Nothing of its writing is left beside it (its temporary file has a name of its own).
        self.assertEqual([n for n in os.listdir(os.path.dirname(entry)) if n.startswith(os.path.basename(entry) + ".")], [])
        self.assertNotIn("failed to install the desktop entry", launcher.output())

    def test_close_with_close_to_tray_on_hides_and_a_second_start_brings_it_back(self):
        self.home.write_settings(first_run_prompted=True)
        launcher = self.start()
        wait_window("viewable", launcher)
        close_window()
        wait_window("hidden", launcher)
        self.assertTrue(launcher.running())
        second = self.start()
        self.assertEqual(second.wait_exit(START), 0, second.output())
        wait_window("viewable", launcher)

    def test_close_with_close_to_tray_off_ends_with_status_zero(self):
        self.home.write_settings(first_run_prompted=True, close_to_tray=False)
        launcher = self.start()
        wait_window("viewable", launcher)
        close_window()
        code = launcher.wait_exit()
        self.assertEqual(code, 0, f"window {window_state()} after the close request\n{launcher.output()}")

    @unittest.skipUnless(XWIN, "needs brimvale-xwin")
    def test_from_its_map_the_window_shows_the_page_background_never_white(self):
        # The toolkit's off-white and the web view's white used to show for up to a second.
        self.home.write_settings(first_run_prompted=True)
        watch = FrameWatch()
        self.addCleanup(watch.stop)
        launcher = self.start()
        record = watch.wait_drawn()[0]
        said = f"pictures after the map (ms, light per thousand, colours, commonest): {record}\n{launcher.output()}"
        self.assertIsNotNone(record.get("drawn"), said)
        self.assertEqual(light_frames(record), [], said)
        self.assertLessEqual(colours_before_the_page(record), {page_background()}, said)

    @unittest.skipUnless(XWIN, "needs brimvale-xwin")
    def test_from_its_map_the_first_run_question_shows_the_toolkit_colours_never_the_page_background(self):
        # It showed the main window's dark page beneath it until the window's thread, busy starting
        # the web process, first drew it: half a second quiet, seconds on a busy machine.
        watch = FrameWatch(drawn_colours=50, dialog=True)
        self.addCleanup(watch.stop)
        launcher = self.start()
        record = watch.wait_drawn()[0]
        said = f"the question's pictures after its map (ms, light per thousand, colours, commonest): {record}\n" \
               f"{launcher.output()}"
        self.assertIsNotNone(record.get("drawn"), said)
        self.assertEqual([frame for frame in record["frames"] if frame[1] < 500 or frame[3] == page_background()], [],
                         said)

    @unittest.skipUnless(XWIN and shutil.which("xdotool"), "needs brimvale-xwin and xdotool")
    def test_tab_and_shift_tab_go_round_the_sign_in_dialog_under_real_keys(self):
        """Real key presses in the product's window (the test build's web view goes round by
        itself): Tab past the dialog's last field and Shift+Tab past its first stay on its
        controls, never on nothing for a press. What a person types next shows where the focus is:
        the sign-in that reaches the services carries each text from the field it was typed in."""
        services = FakeServices().start()
        self.addCleanup(services.stop)
        self.home.write_settings(first_run_prompted=True)
        launcher = self.start(env=dict(self.home.env, **service_bases(services.base_url)))
        # The page asks for the news once it has mounted with its header.
        self.assertTrue(wait_for(lambda: services.requests("/api/news/published") or not launcher.running(), START)
                        and launcher.running(), launcher.output())
        wid = wait_window("viewable", launcher)
        self.assertEqual(window_size(wid), (1120, 900))
        xdotool("windowfocus", "--sync", wid)
        # The header's Sign in, just left of Settings: a 40 px square 20 px in from the bar's right end.
        # The web view takes clicks and keys in queues of their own: the keys wait until the
        # dialog's backdrop has darkened the header (its focus is on Email by then).
        header = window_pixel(10, 10)
        xdotool("mousemove", "--window", wid, "1044", "40", "click", "1")
        self.assertTrue(wait_for(lambda: window_pixel(10, 10) not in (header, None), STEP, interval=0.25),
                        f"the sign-in dialog did not open: the header stayed {header}")
        # The dialog opens with the focus on Email; Sign in is off while a field is empty, so its
        # controls are Close, Email and Password.
        xdotool("key", "--delay", "30", "Tab", "Tab", "Tab")  # Password, Close, Email
        xdotool("type", "--delay", "20", "ann@example.com")
        xdotool("key", "--delay", "30", "shift+Tab", "shift+Tab", "shift+Tab", "Tab")  # Close, Password, Email, Password
        xdotool("type", "--delay", "20", "forge-night-7")
        xdotool("key", "Return")
        sign_ins = wait_for(lambda: services.requests("/api/player/login"), STEP)
        self.assertTrue(sign_ins, "no sign-in reached the services: the texts went elsewhere than Email and Password")
        sent = json.loads(sign_ins[0]["body"])
        self.assertEqual((sent.get("email"), sent.get("password")), ("ann@example.com", "forge-night-7"))

    def test_without_a_display_start_up_fails_with_101(self):
        env = dict(self.home.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        launcher = self.start(env=env)
        self.assertEqual(launcher.wait_exit(START), 101, launcher.output())
        self.assertIn("failed to run the application: cannot open the display", launcher.output())


def window_pixel(x, y):
    """The colour at (x, y) in the launcher's main window as (r, g, b), or None."""
    out = subprocess.run([XWIN, "pixel", TITLE, str(x), str(y)], capture_output=True, text=True).stdout.split()
    return tuple(int(v) for v in out) if len(out) == 3 else None


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def window_size(wid):
    """(width, height) of an X window."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


@unittest.skipUnless(os.environ.get("DISPLAY") and TEST_LAUNCHER and shutil.which("WebKitWebDriver"),
                     "needs a display, the launcher's test build and WebKitWebDriver")
class RealPageThroughWebDriver(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.home.write_settings(first_run_prompted=True)
        self.driver = WebDriver(self.home.env)
        self.addCleanup(self.driver.quit)
        self.driver.start(TEST_LAUNCHER, ["--automation"])

    def test_a_click_in_the_page_sends_a_command_and_its_answer_shows(self):
        d = self.driver
        self.assertEqual(d.cmd("GET", "/url"), "brimvale://app/index.html")
        self.assertEqual(d.cmd("GET", "/title"), "Brimvale Launcher")
        # The real page has mounted and spoken to the back end on its own.
        self.assertTrue(wait_for(lambda: d.execute("return !!document.querySelector('.launcher');"), START), d.output())
        # A button in the page whose click sends a command through the bridge and shows the answer.
        d.execute("""
            const b = document.createElement('button');
            b.id = 'e2e-ask'; b.textContent = 'ask';
            b.style = 'position:fixed;left:10px;top:10px;z-index:9999';
            const out = document.createElement('output'); out.id = 'e2e-answer';
            out.style = 'position:fixed;left:10px;top:40px;z-index:9999';
            b.onclick = async () => { out.textContent = await window.__BRIMVALE_IPC__.invoke('get_platform', {}); };
            document.body.append(b, out);""")
        d.click(d.find("#e2e-ask"))
        answer = d.find("#e2e-answer")
        self.assertEqual(wait_for(lambda: d.text(answer) or None), "macos-universal")
        # The version the page shows comes from the shell's application-version operation.
        version = d.execute_async("const done = arguments[arguments.length - 1];"
                                  "window.__BRIMVALE_IPC__.invoke('plugin:app|version', {}).then(done, done);")
        self.assertEqual(version, "0.5.13")


if __name__ == "__main__":
    unittest.main()
