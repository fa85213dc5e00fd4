"""Desktop alerts, the pending chat partner and the unread badge through the headless host in its
desktop mode: notifications reach a real notification server on a private session bus
(python3-dbusmock's notification daemon), the badge goes out as the LauncherEntry signal on it.
Each test has its own bus and unlocked keyring (signed-in cases) and the fake services."""
import json
import os
import time
import unittest

from accounts_support import IDENTIFIER, AccountsCase
from desktop_bus import DBUS_PYTHON, BadgeListener, NotificationServer

UNAVAILABLE = "chat is unavailable (developer mode + test branch required)"
HINTS = {"desktop-entry": IDENTIFIER, "sound-name": "message-new-instant"}


@unittest.skipUnless(DBUS_PYTHON, "needs Python's D-Bus modules and python3-dbusmock")
class AlertsCase(AccountsCase):
    def desktop_host(self, **env):
        return self.host(BRIMVALE_HEADLESS_DESKTOP="1", **env)

    def server(self, capabilities=("body", "body-markup", "actions")):
        server = NotificationServer(self.keyring.address, capabilities).__enter__()
        self.addCleanup(server.__exit__)
        return server

    def sign_in(self, h, player_id=7):
        password, _ = self.account(f"p{player_id}@example.com", player_id)
        h.ok("player_login", {"email": f"p{player_id}@example.com", "password": password})

    def write_settings(self, h, **values):
        os.makedirs(h.launcher_dir, exist_ok=True)
        try:
            with open(h.settings_path()) as f:
                current = json.load(f)
        except FileNotFoundError:
            current = {}
        with open(h.settings_path(), "w") as f:
            json.dump({**current, **values}, f)

    def settings(self, h):
        with open(h.settings_path()) as f:
            return json.load(f)


class NotificationTest(AlertsCase):
    def test_alerts_reach_the_server_as_text_whatever_markup_they_carry(self):
        text = 'Sale <b>won</b> & <a href="https://x.invalid/">claim</a>'
        for capabilities, body in ((("body", "body-markup", "actions"),
                                    'Sale &lt;b&gt;won&lt;/b&gt; &amp; &lt;a href=&quot;https://x.invalid/&quot;&gt;claim&lt;/a&gt;'),
                                   (("body",), text)):
            with self.subTest(capabilities=capabilities):
                server = self.server(capabilities)
                h = self.desktop_host()
                self.unlock_dev(h, "prod")
                h.ok("set_notifications_enabled", {"enabled": False})  # the test alert ignores it
                self.assertIsNone(h.ok("send_test_notification", {"title": "Auction <house>", "body": text}))
                [sent] = server.received()
                self.assertEqual({k: sent[k] for k in ("app_name", "summary", "body", "hints")},
                                 {"app_name": "Brimvale Launcher", "summary": "Auction <house>", "body": body,
                                  "hints": HINTS})
                # A click brings the window forward where the server can say so.
                self.assertEqual(sent["actions"], ["default", "Open"] if "actions" in capabilities else [])
                server.__exit__()

    def test_the_test_alert_needs_developer_mode_and_a_server(self):
        h = self.desktop_host()
        self.assertEqual(h.err("send_test_notification", {"title": "t", "body": "b"}), "dev mode not unlocked")
        h.wait_log("[brimvale][WARN] send_test_notification: refused because dev mode is locked or unavailable")
        self.unlock_dev(h, "prod")
        error = h.err("send_test_notification", {"title": "t", "body": "b"})  # no server on this bus
        self.assertIn("org.freedesktop.Notifications", error)

    def test_the_alerts_enabled_confirmation_is_cut_to_characters(self):
        server = self.server()
        h = self.desktop_host()
        self.assertIsNone(h.ok("notify_alerts_enabled", {"title": "Т" * 70 + "😀", "body": "ж" * 200}))
        self.assertIsNone(h.ok("notify_alerts_enabled", {"title": "short", "body": "😀 ok"}))
        h.ok("set_notifications_enabled", {"enabled": False})
        self.assertIsNone(h.ok("notify_alerts_enabled", {"title": "off", "body": "off"}))
        self.assertEqual([(n["summary"], n["body"]) for n in server.received()],
                         [("Т" * 60, "ж" * 160), ("short", "😀 ok")])

    def test_the_poller_alerts_a_new_push_item_on_the_desktop(self):
        server = self.server()
        self.fake.state({"push_feed": [{"id": 1, "title": "Old", "body": "seen", "category": None, "created_at": "x"}]})
        h = self.desktop_host(BRIMVALE_HEADLESS_POLLERS="1", BRIMVALE_HEADLESS_MANUAL_CLOCK="1")
        h.wait_asleep()
        h.ok("set_active_locale", {"lang": "en"})
        h.ok("host:advance_clock", {"ms": 100})
        self.fake.state({"push_feed": [{"id": 1, "title": "Old", "body": "seen", "category": None, "created_at": "x"},
                                       {"id": 2, "title": "Duel <now>", "body": "Kai & you: <i>arena</i>",
                                        "category": "duel_request", "created_at": "y"}]})
        h.ok("host:advance_clock", {"ms": 90_000})
        [sent] = server.received()
        self.assertEqual((sent["summary"], sent["body"], sent["hints"]),
                         ("Duel <now>", "Kai &amp; you: &lt;i&gt;arena&lt;/i&gt;", HINTS))


class ChatAlertTest(AlertsCase):
    def test_the_chat_alert_passes_the_gate_then_remembers_the_sender(self):
        server = self.server()
        h = self.desktop_host()
        h.ok("set_branch", {"branch": "public_test"})
        self.assertEqual(h.err("notify_chat_message", {"peerId": 0}), UNAVAILABLE)  # the gate comes first
        h.ok("set_branch", {"branch": "prod"})
        self.assertEqual(h.err("notify_chat_message", {"peerId": 5}), "not signed in for this branch")
        self.sign_in(h)
        for peer in (0, -3):
            self.assertEqual(h.err("notify_chat_message", {"peerId": peer}), "invalid peer id")
        self.assertEqual(server.received(), [])

        self.assertIsNone(h.ok("notify_chat_message", {"peerId": 42}))
        [sent] = server.received()
        self.assertEqual((sent["summary"], sent["body"], sent["hints"]),
                         ("Brimvale", "New private message", {**HINTS, "category": "im.received"}))
        self.assertEqual(self.settings(h)["pending_chat_peer_id"], 42)
        self.assertLessEqual(abs(self.settings(h)["pending_chat_peer_at"] - time.time()), 60)

        h.ok("set_notifications_enabled", {"enabled": False})
        self.assertIsNone(h.ok("notify_chat_message", {"peerId": 43}))  # nothing shown, the pending one kept
        self.assertEqual(len(server.received()), 1)
        self.assertEqual(h.ok("take_pending_chat_peer"), 42)
        self.assertIsNone(h.ok("take_pending_chat_peer"))

    def test_the_pending_partner_is_given_once_within_600_seconds(self):
        h = self.desktop_host()
        now = int(time.time())
        cases = [
            # (stored id, stored at, answer)
            (42, now - 590, 42),
            (42, now - 700, None),
            (42, now + 3600, 42),  # a clock set back since: still recent
            (0, now, None),
            (-5, now, None),
            (None, now, None),
            (42, None, None),
            (42, -(2 ** 63), None),  # the difference saturates
        ]
        for peer, at, answer in cases:
            with self.subTest(peer=peer, at=at):
                self.write_settings(h, pending_chat_peer_id=peer, pending_chat_peer_at=at)
                self.assertEqual(h.ok("take_pending_chat_peer"), answer)
                stored = self.settings(h)
                self.assertEqual((stored["pending_chat_peer_id"], stored["pending_chat_peer_at"]), (None, None))
        with open(h.settings_path(), "w") as f:
            f.write("not json")
        self.assertIsNone(h.ok("take_pending_chat_peer"))


class BadgeTest(AlertsCase):
    def test_the_unread_count_goes_to_the_launchers_desktop_entry(self):
        with BadgeListener(self.keyring.address) as badges:
            h = self.desktop_host()
            for count, shown in ((120, {"count": 120, "count-visible": True}), (0, {"count": 0, "count-visible": False}),
                                 (-3, {"count": 0, "count-visible": False}), (1, {"count": 1, "count-visible": True})):
                with self.subTest(count=count):
                    self.assertIsNone(h.ok("set_unread_badge", {"count": count}))
                    signal = badges.next()
                    self.assertEqual(signal["uri"], f"application://{IDENTIFIER}.desktop")
                    self.assertTrue(signal["path"].startswith("/com/canonical/unity/launcherentry/"))
                    self.assertEqual(signal["props"], shown)


if __name__ == "__main__":
    unittest.main()
