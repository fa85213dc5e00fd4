"""The settings drawer in the real window, changing real settings through the real back end: the
desktop preferences, file verification, reset and uninstall, the two folders, developer mode with
the internal branches, and the page language kept across a restart. Needs a display and a session
bus (make test provides Xvfb and a private bus)."""
import json
import os
import stat
import tempfile
import unittest

from launcher import ENTER, WEBDRIVER_ARGS, WEBDRIVER_LAUNCHER, Home, WebDriver, drives_the_page, wait_for

DEV_PASSWORD = "brimvale-dev-mode"  # the test build's developer password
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
        self.assertTrue(wait_for(lambda: self.d.execute("return !!document.querySelector('.header-bar');")))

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
        self.d.click_text(".settings-drawer .settings-row", "Open logs folder")
        self.d.click_text(".settings-drawer .settings-row", "Open install folder")
        self.assertTrue(wait_for(lambda: len(self.opened_paths()) == 2), self.opened_paths())
        logs, game = self.opened_paths()
        data = os.path.join(self.home.root, ".local/share/Brimvale")
        self.assertEqual(logs, os.path.join(data, "Launcher/logs"))
        self.assertEqual(game, os.path.join(data, "Game"))
        self.assertTrue(os.path.isdir(logs) and os.path.isdir(game))

        # Developer mode: a wrong password, the right one, an internal branch, then locked again.
        self.click(".settings-drawer .dev-row")
        password = self.find(".dev-dialog__box input")
        self.d.type(password, "wrong" + ENTER)
        self.wait_text(".dev-dialog__error", "Invalid password.")
        self.d.cmd("POST", f"/element/{password}/clear", {})
        self.d.type(password, DEV_PASSWORD + ENTER)
        self.wait_text(".message-toast__text", "Developer mode unlocked")
        self.wait_setting("dev_mode_unlocked", True)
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

if __name__ == "__main__":
    unittest.main()
