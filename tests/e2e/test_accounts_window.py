"""The accounts menu in the real window against the fake services and a real Secret Service: a
player signs in (after one wrong password), adds a second account, switches, quits, comes back
still signed in with the tokens only in the keychain, then signs out and removes the last account.
Needs a display and WebKitWebDriver (make test provides them); the keyring is the test's own, on a
private bus."""
import json
import os
import secrets
import sys
import time
import unittest

from launcher import (ENTER, START, WEBDRIVER_ARGS, WEBDRIVER_LAUNCHER, Home, WebDriver, drives_the_page,
                      service_bases, wait_for)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "fake-services"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from fakesvc import FakeServices  # noqa: E402
from private_keyring import PrivateKeyring  # noqa: E402

IDENTIFIER = "com.brimvale.launcherapp"  # the test build's application identifier
NAME = ".account-toggle__name"


@drives_the_page
class AccountsInTheRealWindow(unittest.TestCase):
    def setUp(self):
        self.fake = FakeServices().start()
        self.addCleanup(self.fake.stop)
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.home.write_settings(first_run_prompted=True)
        self.home.reduce_motion()
        self.keyring = PrivateKeyring(self.home.root).start()
        self.addCleanup(lambda: self.keyring.stop())
        # Everything secret that the services hand out or the player types.
        self.secrets = []
        self.tokens = {}  # player id: the service's session token
        self.ada = self.player("ada@b.test", 4101, "Ada")
        self.bo = self.player("bo@b.test", 4102, "Bo")

    def player(self, email, player_id, nickname):
        """Scripts a player the services know; returns (email, password)."""
        # The password short: it is typed key by key.
        password = f"pw-{secrets.token_hex(6)}"
        token, game = (f"{kind}-{secrets.token_hex(12)}" for kind in ("token", "game"))
        self.secrets += [password, token, game]
        self.tokens[player_id] = token
        state = self.fake.state()
        accounts, profiles = state.get("accounts", {}), state.get("profiles", {})
        accounts[email] = {"password": password, "reply": {
            "token": token, "expires_at": int(time.time()) + 7200, "player_id": player_id, "nickname": nickname,
            "game_session_token": game, "branch": "prod"}}
        profiles[token] = {"player_id": player_id, "branch": "prod", "nickname": nickname}
        self.fake.state({"accounts": accounts, "profiles": profiles})
        return email, password

    def start(self):
        env = {**self.home.env, **self.keyring.env, **service_bases(self.fake.base_url)}
        self.d = WebDriver(env)
        self.addCleanup(self.d.quit)
        self.d.start(WEBDRIVER_LAUNCHER, WEBDRIVER_ARGS)
        # The header's account control: "Sign in", or the name once the saved session is read.
        self.d.wait_find(".account-signin, .account-toggle", timeout=START)

    # --- the page, as the player uses it ---
    def header_name(self, name):
        self.assertTrue(wait_for(lambda: self.d.text_of(NAME) == name),
                        f"the header shows {self.d.text_of(NAME)!r}, not {name!r}")

    def open_menu(self):
        self.d.click_css(".account-toggle")
        self.d.wait_find(".account-menu")

    def sign_in(self, email, password):
        email_field = self.d.wait_find(".login-box input[type=email]")
        self.d.type(email_field, email)
        password_field = self.d.find(".login-box input[type=password]")
        self.d.type(password_field, password + ENTER)
        return password_field

    # --- what the back end keeps ---
    def item(self):
        found = self.keyring.secret_tool("lookup", "service", IDENTIFIER, "account", "player-session")
        return json.loads(found.stdout) if found.returncode == 0 else None

    def files_holding_a_secret(self):
        found = []
        for folder, _, names in os.walk(self.home.root):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                found += [(os.path.relpath(path, self.home.root), s) for s in self.secrets if s.encode() in data]
        return found

    def log_text(self):
        logs = os.path.join(self.home.root, ".local/share/Brimvale/Launcher/logs")
        text = ""
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            with open(os.path.join(logs, name), errors="replace") as f:
                text += f.read()
        return text

    def test_sign_in_switch_restart_and_sign_out(self):
        self.start()
        d = self.d
        # A wrong password: the dialog says so and stays open.
        d.click_css(".account-signin")
        password_field = self.sign_in(self.ada[0], "wrong")
        self.assertTrue(wait_for(lambda: d.text_of(".login-box__error") == "invalid email or password"),
                        d.text_of(".login-box__error"))
        d.empty(password_field, ".login-box input[type=password]")
        d.type(password_field, self.ada[1] + ENTER)
        self.header_name("Ada")
        self.assertIsNone(d.text_of(".login-box"))

        # A second account, which becomes the active one; then back to the first.
        self.open_menu()
        d.click_text(".account-menu__item", "Add account")
        self.sign_in(*self.bo)
        self.header_name("Bo")
        self.open_menu()
        d.click_text(".account-menu__name", "Ada")
        self.header_name("Ada")
        self.assertEqual(self.item()["active_by_branch"], {"prod": 4101})

        # Quit; a new desktop session (a new bus and keyring daemon on the same files) and a new start.
        d.quit()
        self.keyring.stop()
        self.keyring = PrivateKeyring(self.home.root).start()
        self.start()
        d = self.d
        self.header_name("Ada")
        self.open_menu()
        self.assertEqual(sorted(d.execute(
            "return [...document.querySelectorAll('.account-menu__name')].map(e => e.textContent);")), ["Ada", "Bo"])
        self.assertIn("auth: logged in player_id=4102 branch=prod", self.log_text())
        self.assertEqual(self.files_holding_a_secret(), [], "a token or password outside the keychain")
        self.assertEqual({s["player_id"]: s["token"] for s in self.item()["sessions"]}, self.tokens)

        # Signing out leaves the other account signed in; removing that one leaves nobody.
        d.click_text(".account-menu__item", "Sign out")
        self.header_name("Bo")
        self.open_menu()
        d.click_css('.account-menu__remove[aria-label="Remove account #4102"]')
        d.wait_find(".account-signin")
        self.assertIsNone(d.text_of(NAME))
        self.assertTrue(wait_for(lambda: self.item() == {"version": 1, "active_by_branch": {}, "sessions": []}),
                        self.item())


if __name__ == "__main__":
    unittest.main()
