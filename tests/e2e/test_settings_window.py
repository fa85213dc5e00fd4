"""The settings drawer in the real window, changing real settings through the real back end: the
desktop preferences, file verification, reset and uninstall, the two folders, developer mode with
the internal branches, and the page language kept across a restart. Needs a display and a session
bus (make test provides Xvfb and a private bus)."""
import json
import os
import stat
import unittest

from launcher import (ENTER, ESCAPE, SHIFT, START, TAB, WEBDRIVER_ARGS, WEBDRIVER_LAUNCHER, Home, WebDriver,
                      drives_the_page, wait_for)

DEV_PASSWORD = "brimvale-dev-mode"  # the test build's developer password
# Where the focus is: [the layer holding it ("drawer", "developer mode", "header", "document" or
# "elsewhere"), the control's label or text].
FOCUS = """
const el = document.activeElement;
if (!el || el === document.body) return ['document', ''];
const layer = el.closest('.dev-dialog') ? 'developer mode' : el.closest('.settings-drawer') ? 'drawer'
  : el.closest('.header-bar') ? 'header' : 'elsewhere';
return [layer, (el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.textContent).trim()];
"""
# The controls of a layer that the keyboard can reach, in order.
CONTROLS = """
return [...document.querySelector(arguments[0]).querySelectorAll('button:not(:disabled), input:not(:disabled), [tabindex="0"]')]
  .filter(e => e.getClientRects().length > 0)
  .map(e => (e.getAttribute('aria-label') || e.getAttribute('placeholder') || e.textContent).trim());
"""
IDENTIFIER = "com.brimvale.launcherapp"  # the test build's application identifier


@drives_the_page
class SettingsDrawerInTheRealWindow(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.home.write_settings(first_run_prompted=True)
        # Folders are handed to xdg-open: a stand-in records what it was given.
        bindir = os.path.join(self.home.root, "bin")
        os.makedirs(bindir)
        self.opened = os.path.join(self.home.root, "opened")
        tool = os.path.join(bindir, "xdg-open")
        with open(tool, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{self.opened}"\n')
        os.chmod(tool, stat.S_IRWXU)
        self.home.env["PATH"] = bindir + ":" + self.home.env["PATH"]
        # The drawer then stands in place at once instead of sliding in.
        self.home.reduce_motion()
        self.start()

    def start(self):
        self.d = WebDriver(self.home.env)
        self.addCleanup(self.d.quit)
        self.d.start(WEBDRIVER_LAUNCHER, WEBDRIVER_ARGS)
        self.assertTrue(wait_for(lambda: self.d.execute("return !!document.querySelector('.header-bar');"), START),
                        self.d.output())

    # --- the page ---
    def find(self, css):
        return wait_for(lambda: self.d.execute("return document.querySelector(arguments[0]) !== null;", css) and
                        self.d.find(css))

    def click(self, css):
        self.d.click(self.find(css))

    def wait_text(self, css, text):
        shown = wait_for(lambda: self.d.text_of(css) == text)
        self.assertTrue(shown, f"{css} shows {self.d.text_of(css)!r}, not {text!r}")

    def switch(self, label):
        return f'.settings-drawer [role=switch][aria-label="{label}"]'

    def open_drawer(self):
        # The last of the header's controls; its label follows the page's language.
        self.click('.header-bar__controls > button:last-child')
        self.assertTrue(wait_for(lambda: self.d.execute(
            "const d = document.querySelector('.settings-drawer.is-open');"
            "return !!d && Math.abs(d.getBoundingClientRect().right - innerWidth) < 1;")), "the drawer is not in place")

    def confirm(self, row):
        self.d.click_text(".settings-drawer .settings-row", row)
        self.click(".confirm-sheet .dialog-button:last-child")

    def dismiss_toast(self):
        if self.d.text_of(".message-toast__text") is not None:
            self.click(".message-toast__dismiss")
            wait_for(lambda: self.d.text_of(".message-toast__text") is None)

    # --- the back end's files ---
    def settings(self):
        try:
            with open(self.home.settings_path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def wait_setting(self, key, value):
        self.assertTrue(wait_for(lambda: self.settings().get(key) == value), f"{key}: {self.settings().get(key)!r}")

    def opened_paths(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def test_the_drawer_changes_real_settings(self):
        self.open_drawer()
        # Preferences, each stored by the back end as it is switched.
        self.click(self.switch("Close button minimizes to tray"))
        self.wait_setting("close_to_tray", False)
        self.click(self.switch("Enable notifications"))
        self.wait_setting("notifications_enabled", False)
        autostart = os.path.join(self.home.root, ".config/autostart", f"{IDENTIFIER}.desktop")
        self.click(self.switch("Launch at login"))
        self.assertTrue(wait_for(lambda: os.path.exists(autostart)))
        with open(autostart) as f:
            self.assertIn("--minimized", f.read())
        self.wait_setting("launch_at_login", True)
        self.click(self.switch("Launch at login"))
        self.assertTrue(wait_for(lambda: not os.path.exists(autostart)))
        self.wait_setting("launch_at_login", False)

        # Maintenance on a launcher with nothing installed.
        self.d.click_text(".settings-drawer .settings-row", "Verify game files")
        self.wait_text(".verify-notice", "No install to verify")
        self.confirm("Reset launcher state")
        self.wait_text(".message-toast__text", "Launcher state reset")
        self.dismiss_toast()
        self.confirm("Uninstall game")
        self.wait_text(".message-toast__text", "Game uninstalled")
        self.dismiss_toast()
        # One after the other: each folder goes to an xdg-open of its own, and two of those may
        # write their records in either order.
        data = os.path.join(self.home.root, ".local/share/Brimvale")
        logs, game = os.path.join(data, "Launcher/logs"), os.path.join(data, "Game")
        self.d.click_text(".settings-drawer .settings-row", "Open logs folder")
        self.assertTrue(wait_for(lambda: self.opened_paths() == [logs]), self.opened_paths())
        self.d.click_text(".settings-drawer .settings-row", "Open install folder")
        self.assertTrue(wait_for(lambda: self.opened_paths() == [logs, game]), self.opened_paths())
        self.assertTrue(os.path.isdir(logs) and os.path.isdir(game))

        # Developer mode: a wrong password, the right one, an internal branch, then locked again.
        self.click(".settings-drawer .dev-row")
        password = self.find(".dev-dialog__box input")
        self.d.type(password, "wrong" + ENTER)
        self.wait_text(".dev-dialog__error", "Invalid password.")
        self.d.empty(password, ".dev-dialog__box input")
        self.d.type(password, DEV_PASSWORD + ENTER)
        self.wait_text(".message-toast__text", "Developer mode unlocked")
        self.wait_setting("dev_mode_unlocked", True)
        # The unlocked row replaces the locked one that had the focus back: its Lock button takes it.
        self.assertTrue(wait_for(lambda: self.focus() == ["drawer", "Lock"]), self.focus())
        self.dismiss_toast()
        self.click('.settings-drawer .dev-branch__option[data-branch="test"]')
        self.wait_text(".message-toast__text", "Switched to Internal Test branch")
        self.wait_setting("branch", "test")
        self.assertTrue(wait_for(lambda: self.d.text_of(".play-card__chip") == "INTERNAL TEST"))
        self.dismiss_toast()
        self.d.click_text(".settings-drawer .dev-row__lock", "Lock")
        self.wait_text(".message-toast__text", "Developer mode locked")
        self.wait_setting("dev_mode_unlocked", False)
        self.wait_setting("branch", "prod")

        # The page language, kept by the web view across a restart.
        switches = "return [...document.querySelectorAll('.settings-drawer [role=switch]')].map(s => s.getAttribute('aria-checked'));"
        before = self.d.execute(switches)
        self.assertEqual(before.count("false"), 3, before)
        self.click(".settings-drawer .language-picker__row")
        self.d.click_text(".settings-drawer .language-picker__option", "Deutsch")
        self.wait_text(".language-picker__current", "Deutsch")
        self.d.quit()
        self.start()
        self.open_drawer()
        self.wait_text(".language-picker__current", "Deutsch")
        self.assertEqual(self.d.execute("return document.documentElement.lang;"), "de")
        # Everything switched above is still as it was left (the labels are German now: by position).
        self.assertTrue(wait_for(lambda: self.d.execute(switches) == before), self.d.execute(switches))

    def focus(self):
        return self.d.execute(FOCUS)

    def walk(self, key, times):
        """The focus after each of `times` presses of `key`."""
        stops = []
        for _ in range(times):
            self.d.press(key)
            stops.append(self.focus())
        return stops

    def assert_goes_round(self, layer, css):
        """Tab and Shift+Tab go straight round the layer's controls, twice, and nowhere else: the
        window has no toolbar for the focus to leave to, and what lies behind the layer is inert."""
        controls = self.d.execute(CONTROLS, css)
        self.assertGreaterEqual(len(controls), 3, controls)
        start = controls.index(self.focus()[1])
        for key, step in ((TAB, 1), ((SHIFT, TAB), -1)):
            stops = self.walk(key, 2 * len(controls))
            self.assertEqual(stops, [[layer, controls[(start + step * i) % len(controls)]] for i in range(1, len(stops) + 1)])

    def test_keys_reach_only_the_top_layer(self):
        # The drawer, opened from the keyboard.
        self.d.execute("document.querySelector('.header-bar__controls > button:last-child').focus();")
        self.d.press(ENTER)
        self.assertTrue(wait_for(lambda: self.focus() == ["drawer", "Close"]), self.focus())
        self.assertTrue(self.d.execute("return document.querySelector('.header-bar').closest('[inert]') !== null;"))
        self.assert_goes_round("drawer", ".settings-drawer")

        # Developer mode over it, from the keyboard: a portal, so the whole page behind goes inert.
        self.d.execute("document.querySelector('.settings-drawer .dev-row').focus();")
        self.d.press(ENTER)
        self.assertTrue(wait_for(lambda: self.focus() == ["developer mode", "Developer password"]), self.focus())
        self.assertEqual(self.d.execute("return document.getElementById('root').getAttribute('inert');"), "")
        self.assert_goes_round("developer mode", ".dev-dialog")

        # Escape closes the dialog and the drawer together: the focus is back on the header's Settings.
        self.d.press(ESCAPE)
        self.assertTrue(wait_for(lambda: self.focus() == ["header", "Settings"]), self.focus())
        self.assertFalse(self.d.execute("return !!document.querySelector('.settings-drawer.is-open, .dev-dialog');"))
        self.assertIsNone(self.d.execute("return document.getElementById('root').getAttribute('inert');"))

if __name__ == "__main__":
    unittest.main()
