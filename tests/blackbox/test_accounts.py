"""Sign-in and the saved accounts through the headless host, on a real Secret Service (a private
gnome-keyring per test) against the fake services."""
import json
import time
import unittest

from accounts_support import (BRANCH_TOKEN_HEADER, TEST_BRANCH_TOKEN, AccountsCase, CallWatch, header)
from ipc import ANSWER

PUBLIC_TEST_REFUSAL = "launcher sign-in is unavailable on Public Test; sign in inside the game"
NOT_AVAILABLE = "account is not available for this branch"


class SignInTest(AccountsCase):
    def test_sign_in_stores_the_session_as_the_branchs_active_one(self):
        password, token = self.account("ann@example.com", 7, nickname="  Ann  ")
        with self.host() as h:
            session = h.ok("player_login", {"email": "ann@example.com", "password": password})
            expires_at = session["expires_at"]
            self.assertEqual(session, {"player_id": 7, "nickname": "Ann", "branch": "prod", "expires_at": expires_at})
            self.assertEqual(h.ok("get_player_session"), session)
            h.wait_log("[brimvale::auth][INFO] auth: logged in player_id=7 branch=prod")
            blank, _ = self.account("blank@example.com", 8, nickname=" \t\u3000 ")
            self.assertIsNone(h.ok("player_login", {"email": "blank@example.com", "password": blank})["nickname"])
            h.ok("switch_player_account", {"playerId": 7})
        sent = self.fake.requests("/api/player/login")[0]
        self.assertEqual((sent["method"], sent["target"]), ("POST", "/api/player/login"))
        self.assertEqual(sent["body"], json.dumps({"branch": "prod", "email": "ann@example.com", "password": password},
                                                  separators=(",", ":")))
        self.assertEqual(header(sent, "Content-Type"), "application/json")
        self.assertIsNone(header(sent, BRANCH_TOKEN_HEADER))
        game_token = self.fake.state()["accounts"]["ann@example.com"]["reply"]["game_session_token"]
        vault = self.item_text()
        self.assertTrue(vault.startswith(json.dumps(
            {"version": 1, "active_by_branch": {"prod": 7},
             "sessions": [{"token": token, "game_session_token": game_token, "player_id": 7, "nickname": "Ann",
                           "branch": "prod", "expires_at": expires_at}]}, separators=(",", ":"))[:-2] + ","), vault)

    def test_the_branch_token_goes_only_with_an_unlocked_developer_branch(self):
        password, _ = self.account("ann@example.com", 7, branch="prod")
        cases = [
            # (unlock developer mode first, chosen branch, branch sent and stored, token header)
            (False, "test", "prod", None),
            (True, "test", "test", TEST_BRANCH_TOKEN),
        ]
        for unlock, chosen, effective, token in cases:
            with self.subTest(chosen=chosen, unlock=unlock), self.host() as h:
                self.fake.reset()
                self.account("ann@example.com", 7, password=password, branch="prod")
                if unlock:
                    self.unlock_dev(h, chosen)
                else:
                    h.ok("set_branch", {"branch": "prod"})
                    with open(h.settings_path()) as f:
                        settings = json.load(f)
                    settings["branch"] = chosen  # stored, but developer mode is locked
                    with open(h.settings_path(), "w") as f:
                        json.dump(settings, f)
                self.assertEqual(h.ok("player_login", {"email": "ann@example.com", "password": password})["branch"],
                                 effective)
                [sent] = self.fake.requests("/api/player/login")
                self.assertEqual(json.loads(sent["body"])["branch"], effective)
                self.assertEqual(header(sent, BRANCH_TOKEN_HEADER), token)
                if effective != "prod":
                    h.wait_log(f'[WARN] auth: backend echoed branch "prod" but requested "{effective}"')
                self.assertEqual(self.item()["active_by_branch"][effective], 7)

    def test_public_test_is_refused_before_any_request(self):
        with self.host() as h:
            h.ok("set_branch", {"branch": "public_test"})
            self.assertEqual(h.err("player_login", {"email": "a@b", "password": "x"}), PUBLIC_TEST_REFUSAL)
        self.assertEqual(self.fake.requests("/api/player/login"), [])

    def test_a_failed_sign_in_leaves_the_vault_as_it_was(self):
        password, _ = self.account("ann@example.com", 7)
        with self.host() as h:
            h.ok("player_login", {"email": "ann@example.com", "password": password})
            before = self.item_text()
            url = self.fake.base_url + "/api/player/login"
            leaky = self.secret("token")
            cases = [
                ("wrong password", None, "invalid email or password"),
                ("server error", dict(kind="status", status=500), f"HTTP status 500 Internal Server Error for {url}"),
                ("no end time", dict(kind="status", status=200, body={"token": leaky, "player_id": 8}),
                 "error decoding response body: missing field `expires_at` at line 1 column"),
                ("broken JSON", dict(kind="badjson", body='{"token": "' + leaky + '", '),
                 "error decoding response body: EOF while parsing"),
                ("connection closed", dict(kind="close"), "no reply from server"),
                ("too big", dict(kind="status", status=200, body="x" * 70_000), "reply body too large"),
            ]
            for name, fault, error in cases:
                with self.subTest(name):
                    self.fake.clear_faults()
                    if fault:
                        self.fake.set_fault("/api/player/login", times=1, **fault)
                    given = "not the password" if fault is None else password
                    text = h.err("player_login", {"email": "ann@example.com", "password": given})
                    self.assertTrue(text.startswith(error), text)
                    self.assertNotIn(leaky, text)
                    self.assertEqual(self.item_text(), before)
            unreachable = self.host(BRIMVALE_CHAT_API_BASE="http://127.0.0.1:9/")
            self.assertTrue(unreachable.err("player_login", {"email": "a", "password": "b"}).startswith(
                "could not connect"))

    def test_a_fourth_account_evicts_the_one_that_ends_first(self):
        passwords = {}
        for email, player_id, expires_in in [("p1", 1, 3000), ("d2", 2, 2000), ("p3", 3, 5000), ("p4", 4, 4000)]:
            passwords[email], _ = self.account(email, player_id, expires_in=expires_in)
        with self.host() as h:
            h.ok("player_login", {"email": "p1", "password": passwords["p1"]})
            self.unlock_dev(h, "dev")
            h.ok("player_login", {"email": "d2", "password": passwords["d2"]})
            h.ok("set_branch", {"branch": "prod"})
            h.ok("player_login", {"email": "p3", "password": passwords["p3"]})
            self.assertEqual(h.ok("player_login", {"email": "p4", "password": passwords["p4"]})["player_id"], 4)
            vault = self.item()
            self.assertEqual([(s["player_id"], s["branch"]) for s in vault["sessions"]],
                             [(1, "prod"), (3, "prod"), (4, "prod")])
            self.assertEqual(vault["active_by_branch"], {"prod": 4})
            # Signing in again replaces the player's session: nothing is evicted.
            h.ok("player_login", {"email": "p1", "password": passwords["p1"]})
            vault = self.item()
            self.assertEqual([s["player_id"] for s in vault["sessions"]], [3, 4, 1])
            self.assertEqual(vault["active_by_branch"], {"prod": 1})

    def test_a_vault_over_the_size_limit_is_refused(self):
        password, _ = self.account("ann@example.com", 7)
        big_password, _ = self.account("big@example.com", 8, token=self.secret("t" * 2400))
        with self.host() as h:
            h.ok("player_login", {"email": "ann@example.com", "password": password})
            before = self.item_text()
            self.assertEqual(h.err("player_login", {"email": "big@example.com", "password": big_password}),
                             "saved account limit reached for secure storage")
            self.assertEqual(self.item_text(), before)


class SavedAccountsTest(AccountsCase):
    def sign_in(self, h, email, player_id, **kw):
        password, _ = self.account(email, player_id, **kw)
        return h.ok("player_login", {"email": email, "password": password})

    def test_switch_sign_out_and_still_signed_in_after_a_restart(self):
        with self.host() as h:
            self.assertIsNone(h.ok("get_player_session"))
            self.assertEqual(h.ok("list_player_accounts"), [])
            self.assertIsNone(h.ok("player_logout"))
            self.assertIsNone(self.item_text(), "reading an empty vault writes nothing")
            first = self.sign_in(h, "ann", 1, nickname="Ann", expires_in=9000)
            self.sign_in(h, "bob", 2, expires_in=5000)
            self.assertEqual([(a["player_id"], a["active"]) for a in h.ok("list_player_accounts")],
                             [(2, True), (1, False)])
            self.assertEqual(h.ok("switch_player_account", {"playerId": 1}), first)
            h.wait_log("auth: switched active account player_id=1 branch=prod")
            self.assertEqual(h.err("switch_player_account", {"playerId": 3}), NOT_AVAILABLE)
            self.assertTrue(h.err("switch_player_account", {"playerId": 1.5}).startswith(
                "invalid args `playerId` for command `switch_player_account`"))
        self.restart_keyring()
        with self.host() as h:
            self.assertEqual(h.ok("get_player_session"), first)
            self.assertEqual(self.item()["active_by_branch"], {"prod": 1})
            self.assertEqual(h.ok("player_logout")["player_id"], 2)
            h.wait_log("auth: removed account player_id=1 branch=prod")
            self.assertIsNone(h.ok("player_logout"))
            self.assertIsNone(h.ok("get_player_session"))
        self.assertEqual(self.item(), {"version": 1, "active_by_branch": {}, "sessions": []},
                         "signing out rewrites the item; it is never deleted")

    def test_remove_elects_the_latest_ending_of_the_rest(self):
        with self.host() as h:
            self.sign_in(h, "a", 1, expires_in=3000)
            self.sign_in(h, "b", 2, expires_in=9000)
            self.sign_in(h, "c", 3, expires_in=6000)
            # c, signed in last, is active; removing it elects b, which ends latest.
            self.assertEqual(h.ok("remove_player_account", {"playerId": 3})["player_id"], 2)
            self.assertEqual(h.ok("remove_player_account", {"playerId": 1})["player_id"], 2)
            self.assertEqual(h.err("remove_player_account", {"playerId": 1}), NOT_AVAILABLE)
            self.assertIsNone(h.ok("remove_player_account", {"playerId": 2}))
        self.assertEqual(self.item()["active_by_branch"], {})

    def test_an_unreadable_item_reads_as_empty_until_a_sign_in_replaces_it(self):
        self.put_item("this is not a vault")
        with self.host() as h:
            self.assertIsNone(h.ok("get_player_session"))
            h.wait_log("[brimvale::auth][WARN] auth: invalid keychain vault: expected value at line 1 column 1")
            self.assertEqual(self.item_text(), "this is not a vault")
            self.sign_in(h, "ann", 7)
        self.assertEqual(self.item()["active_by_branch"], {"prod": 7})

    def test_the_single_session_form_is_migrated(self):
        token = self.secret("token")
        self.put_item(json.dumps({"token": token, "player_id": 5, "nickname": "Old", "branch": "",
                                  "expires_at": int(time.time()) + 7200}))
        with self.host() as h:
            self.assertEqual(h.ok("get_player_session")["player_id"], 5)
        vault = self.item()
        self.assertEqual(vault["active_by_branch"], {"prod": 5})
        self.assertEqual([(s["token"], s["branch"]) for s in vault["sessions"]], [(token, "prod")])


class StoreFailureTest(AccountsCase):
    def test_a_locked_store_refuses_the_sign_in_and_keeps_the_accounts(self):
        with self.host() as h:
            password, _ = self.account("ann", 1)
            h.ok("player_login", {"email": "ann", "password": password})
            other, _ = self.account("bob", 2)
            self.keyring.lock()
            # Answered (nobody can unlock the store on this bus): the calls do not hang.
            self.assertIsNone(h.ok("get_player_session"))
            self.assertEqual(h.ok("list_player_accounts"), [])
            h.wait_log("[WARN] auth: keychain read failed: the secret store is locked")
            self.assertEqual(h.err("player_login", {"email": "bob", "password": other}),
                             "could not read the saved accounts from secure storage: the secret store is locked")
            self.assertEqual(h.err("switch_player_account", {"playerId": 1}), NOT_AVAILABLE)
        self.restart_keyring()  # unlocked again, as at the next login
        self.assertEqual([s["player_id"] for s in self.item()["sessions"]], [1])


class RestartedStoreTest(AccountsCase):
    def test_the_first_call_after_a_keyring_restart_answers_right(self):
        # A new daemon on the same bus and files: what a desktop shows after the keyring crashed
        # and was started again while the launcher ran.
        with self.host() as h:
            password, _ = self.account("ann", 1, expires_in=9000)
            session = h.ok("player_login", {"email": "ann", "password": password})
            other, _ = self.account("bob", 2)
            steps = [
                ("the saved session", lambda: self.assertEqual(h.ok("get_player_session"), session)),
                ("the account list", lambda: self.assertEqual(
                    [(a["player_id"], a["active"]) for a in h.ok("list_player_accounts")], [(1, True)])),
                ("a sign-in", lambda: self.assertEqual(
                    h.ok("player_login", {"email": "bob", "password": other})["player_id"], 2)),
            ]
            for name, step in steps:
                with self.subTest(name):
                    h.ok("get_player_session")  # the launcher talks to the daemon about to end
                    self.keyring.restart_daemon()
                    step()
            self.assertEqual([s["player_id"] for s in self.item()["sessions"]], [1, 2])
            self.assertFalse([line for line in h.stderr_lines if "auth: keychain" in line])


class ReplacedStoreTest(AccountsCase):
    def test_a_call_held_by_a_keyring_that_is_replaced_gets_its_answer_from_the_new_one(self):
        # The daemon stops answering with a call of ours in it, is ended, and a new one takes its
        # name a moment later: the call is retried once the new daemon is there, not before.
        with self.host() as h, CallWatch(self.keyring.address, "org.freedesktop.Secret.Service") as calls:
            password, _ = self.account("ann", 1, expires_in=9000)
            session = h.ok("player_login", {"email": "ann", "password": password})
            other, _ = self.account("bob", 2)
            steps = [
                ("a read", "get_player_session", {}, lambda value: self.assertEqual(value, session)),
                ("a sign-in", "player_login", {"email": "bob", "password": other},
                 lambda value: self.assertEqual(value["player_id"], 2)),
            ]
            for name, command, args, check in steps:
                with self.subTest(name):
                    calls.forget_seen()
                    self.keyring.freeze()
                    pending = h.send(command, args)
                    calls.next_call()  # the host's first call to the keychain, held by the frozen daemon
                    self.keyring.replace_frozen_daemon()
                    answer = h.wait(pending)
                    self.assertTrue(answer["ok"], answer)
                    check(answer["value"])
            self.assertEqual([s["player_id"] for s in self.item()["sessions"]], [1, 2])
            self.assertFalse([line for line in h.stderr_lines if "auth: keychain" in line])


class FrozenStoreTest(AccountsCase):
    def test_a_frozen_keyring_is_a_clear_error_within_seconds(self):
        # "Not answering" is the store's own bound running out (D-Bus's 25 s for one call would
        # give another error), so no clock of the test's has to tell the two apart.
        with self.host() as h:
            password, _ = self.account("ann", 1)
            session = h.ok("player_login", {"email": "ann", "password": password})
            self.keyring.freeze()
            pending = h.send("get_player_session", {})
            quick = h.send("get_platform", {})
            h.wait(quick)
            answer = h.wait(pending)
            order = [json.loads(line).get("id") for line in h.stdout_lines]
            self.assertLess(order.index(quick), order.index(pending), "a command beside the keychain was held")
            self.assertEqual(answer["value"], None)
            h.wait_log("[WARN] auth: keychain read failed: the secret store is not answering")
            other, _ = self.account("bob", 2)
            self.assertEqual(h.err("player_login", {"email": "bob", "password": other}),
                             "could not read the saved accounts from secure storage: the secret store is not answering")
            self.keyring.thaw()
            self.assertEqual(h.ok("get_player_session"), session)
            self.assertEqual(h.ok("player_login", {"email": "bob", "password": other})["player_id"], 2)
        self.assertEqual([s["player_id"] for s in self.item()["sessions"]], [1, 2])


    def test_a_quit_writes_the_settings_change_but_does_not_wait_out_a_frozen_keyring(self):
        with self.host() as h:
            self.assertIsNone(h.ok("get_player_session"))
            self.keyring.freeze()
            try:
                pending = h.send("get_player_session", {})
                h.send_raw("\n".join(json.dumps(line) for line in (
                    {"id": "tray", "cmd": "set_close_to_tray", "args": {"enabled": False}},
                    {"id": "quit", "cmd": "host:quit"})))
                self.assertEqual(h.wait_exit(), 0)
            finally:
                self.keyring.thaw()
            # Given its bound, not the keychain's: the host ended before the keychain call did.
            h.wait_log("exit: keychain calls still running after 2000 ms; ending without them")
            self.assertNotIn(pending, [json.loads(line).get("id") for line in h.stdout_lines])
            with open(h.settings_path()) as f:
                self.assertFalse(json.load(f)["close_to_tray"])


class NoStoreTest(AccountsCase):
    with_keyring = False

    def test_an_unreachable_store_is_an_ordinary_error(self):
        password, _ = self.account("ann", 1)
        # At once: not after waiting out the store's bound for a daemon that nobody starts, a bound
        # made far longer here than the answer is waited for.
        with self.host(BRIMVALE_HEADLESS_KEYCHAIN_BOUND_MS="600000") as h:
            try:
                self.assertIsNone(h.ok("get_player_session", timeout=ANSWER))
            except TimeoutError:
                self.fail("the host waits for a secret store that nobody starts")
            self.assertEqual(h.ok("list_player_accounts"), [])
            self.assertIsNone(h.ok("player_logout"))
            h.wait_log("[WARN] auth: keychain entry failed: ")
            error = h.err("player_login", {"email": "ann", "password": password})
            self.assertTrue(error.startswith("could not read the saved accounts from secure storage: "), error)
            self.assertEqual(h.ok("get_branch"), "prod")


class ProfileRefreshTest(AccountsCase):
    def test_nicknames_are_refreshed_one_account_after_the_other(self):
        tokens = {}
        with self.host() as h:
            for email, player_id, nickname in [("a", 1, "Ann"), ("b", 2, "Bob"), ("c", 3, "Cat")]:
                password, tokens[player_id] = self.account(email, player_id, nickname=nickname, expires_in=1000 * player_id)
                h.ok("player_login", {"email": email, "password": password})
            self.fake.state({"profiles": {
                tokens[1]: {"player_id": 1, "branch": "prod", "nickname": "  Anna "},
                # tokens[2] is unknown to the service: 401, that account is skipped
                tokens[3]: {"player_id": 99, "branch": "prod", "nickname": "Mallory"},
            }})
            accounts = h.ok("refresh_player_profiles")
            self.assertEqual([(a["player_id"], a["nickname"], a["active"]) for a in accounts],
                             [(3, "Cat", True), (2, "Bob", False), (1, "Anna", False)])
            sent = self.fake.requests("/api/launcher-profile")
            self.assertEqual([header(r, "Authorization") for r in sent], [f"Bearer {tokens[i]}" for i in (1, 2, 3)])
            self.assertTrue(all(header(r, BRANCH_TOKEN_HEADER) is None for r in sent))
            self.assertEqual([s["nickname"] for s in self.item()["sessions"]], ["Anna", "Bob", "Cat"])

            self.fake.set_fault("/api/launcher-profile", "status", status=500)
            before = self.item_text()
            self.assertEqual(h.ok("refresh_player_profiles"), accounts)
            self.assertEqual(self.item_text(), before)

    def test_an_empty_branch_asks_nothing(self):
        with self.host() as h:
            h.ok("set_branch", {"branch": "public_test"})
            self.assertEqual(h.ok("refresh_player_profiles"), [])
        self.assertEqual(self.fake.requests("/api/launcher-profile"), [])


class CredentialRedirectTest(AccountsCase):
    """Requests that carry a password, a bearer token or the branch token never leave their origin
    on a redirect; same-origin redirects still work."""

    def test_redirect_table(self):
        other = self.fake.base_url.replace("127.0.0.1", "localhost")  # the same server, another origin
        password, token = self.account("ann", 1)
        with self.host() as h:
            cases = [
                ("sign-in, 307 elsewhere", "/api/player/login", 307, other + "/api/player/login", False),
                ("sign-in, 308 elsewhere", "/api/player/login", 308, other + "/api/player/login", False),
                ("sign-in, 302 to ftp", "/api/player/login", 302, "ftp://127.0.0.1/api/player/login", False),
                ("sign-in, 307 same origin", "/api/player/login", 307, "/api/player/login", True),
            ]
            for name, path, status, location, arrives in cases:
                with self.subTest(name):
                    self.fake.reset()
                    self.account("ann", 1, password=password, token=token)
                    self.fake.set_fault(path, "status", status=status, times=1, headers=[["Location", location]])
                    answer = h.call("player_login", {"email": "ann", "password": password})
                    self.assertEqual(answer["ok"], arrives, answer)
                    if not arrives:
                        self.assertTrue(answer["error"].startswith("redirect refused"), answer["error"])
                    hosts = [header(r, "Host") for r in self.fake.requests(path)]
                    self.assertFalse([x for x in hosts if x.startswith("localhost")], "the password went elsewhere")
                    self.assertEqual(len(hosts), 2 if arrives else 1)

            self.fake.reset()
            self.fake.state({"profiles": {token: {"player_id": 1, "branch": "prod", "nickname": "New"}}})
            self.fake.set_fault("/api/launcher-profile", "status", status=302, times=1,
                                headers=[["Location", other + "/api/launcher-profile"]])
            self.assertEqual(h.ok("refresh_player_profiles")[0]["nickname"], None)
            self.assertEqual(len(self.fake.requests("/api/launcher-profile")), 1, "the bearer token went elsewhere")


if __name__ == "__main__":
    unittest.main()
