"""Services whose replies echo the request (error pages that quote its headers and body, a reply
field that repeats what was sent): the password, the player's bearer token, the game session token
and the branch token the launcher sent reach neither a command's answer, nor an event, nor a line of
the log, while the rest of the service's text still does."""
import glob
import os
import time
import unittest

from accounts_support import TEST_BRANCH_TOKEN, AccountsCase

RELEASE = {"version": "2.0", "url": "http://127.0.0.1:9/g.zip", "size_bytes": 1, "sha256": "0" * 64,
           "changelog_html": "", "published_at": "2026-01-01T00:00:00Z", "branch": "test"}


class EchoedSecrets(AccountsCase):
    def log_text(self):
        logs = os.path.join(self.home, ".local", "share", "Brimvale", "Launcher", "logs")
        text = ""
        for path in glob.glob(os.path.join(logs, "*")):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def test_no_echo_shows_what_was_sent(self):
        self.assertTrue(TEST_BRANCH_TOKEN, "the build's test branch token")
        h = self.host(BRIMVALE_HEADLESS_POLLERS="1", BRIMVALE_HEADLESS_CHAT_UNIT_MS="20")
        self.unlock_dev(h, "test")
        password, _ = self.account("ann@example.com", 70, branch="test")
        login = {"email": "ann@example.com", "password": password}
        # The poller's first receive after the sign-in fails; that goes to the log only.
        self.fake.set_fault("/api/chat/receive", "echo", status=500, times=1)
        h.ok("player_login", login)
        h.wait_log("chat poller: receive failed: chat http 500: GET /api/chat/receive")
        self.assert_no_secret(h)

        echoed_reply = {"token": self.secret("token"), "expires_at": int(time.time()) + 7200, "player_id": 70,
                        "branch": "{echo}"}
        detail = {"detail": {"code": "echo", "message": "{echo}"}}
        cases = [
            # (name, path, fault options, command and arguments, what the answer says: error text start or None)
            ("sign-in refused", "/api/player/login", {"encoding": "raw"}, ("player_login", login), "HTTP status 500"),
            ("chat refusal, the request as text", "/api/chat/social", {"status": 401},
             ("chat_social", {}), "chat http 401: GET /api/chat/social"),
            ("chat refusal, inside the service's rejection object", "/api/chat/social", {"status": 403, "body": detail},
             ("chat_social", {}), "echo: GET /api/chat/social"),
            ("chat refusal, JSON-escaped", "/api/chat/send", {"status": 400, "encoding": "json"},
             ("chat_send", {"recipientId": 2, "text": "hi", "clientId": "c"}), "chat http 400: POST"),
            ("chat refusal, percent-encoded", "/api/chat/history", {"status": 502, "encoding": "percent"},
             ("chat_history", {"peerId": 2}), "chat http 502: GET%20"),
            ("chat refusal, form-encoded", "/api/chat/ack", {"status": 500, "encoding": "form"},
             ("chat_ack", {"peerId": 2, "upToMessageId": 1}), "chat http 500: POST+"),
            ("chat refusal, an HTML page", "/api/chat/social", {"status": 500, "encoding": "html",
                                                                "body": "<html><pre>{echo}</pre></html>"},
             ("chat_social", {}), "chat http 500: <html><pre>GET"),
            ("release for another platform: the request", "/api/launcher/manifest",
             {"status": 200, "body": dict(RELEASE, platform="{echo}")}, ("check_for_update", {}),
             "manifest platform mismatch: requested macos-universal, got GET /api/launcher/manifest"),
            ("release for another branch: the request, JSON-escaped", "/api/launcher/manifest",
             {"status": 200, "encoding": "json", "body": dict(RELEASE, platform="macos-universal", branch="{echo}")},
             ("check_for_update", {}), "manifest branch mismatch: requested test, got GET"),
            # Last: the session it stores holds a token the fake does not know.
            ("sign-in reply repeating the request as its branch", "/api/player/login",
             {"status": 200, "body": echoed_reply}, ("player_login", login), None),
        ]
        for name, path, options, (cmd, args), said in cases:
            with self.subTest(name):
                self.fake.set_fault(path, "echo", times=1, **options)
                answer = h.call(cmd, args)
                sent = [r for r in self.fake.requests(path) if r["fault"] == "echo"][-1]
                if cmd == "check_for_update":
                    self.assertEqual(answer["value"]["kind"], "network_error", answer)
                    answer = {"ok": False, "error": answer["value"]["message"]}
                if said is None:
                    self.assertTrue(answer["ok"], answer)
                else:
                    self.assertFalse(answer["ok"], answer)
                    self.assertTrue(answer["error"].startswith(said), answer["error"])
                if said and said.startswith(("chat", "echo", "manifest")):
                    self.assertIn("***", answer["error"], "the secrets' places are marked")
                self.assertTrue(any(TEST_BRANCH_TOKEN in value for _, value in sent["headers"]), "the token was sent")
                self.assert_no_secret(h)
        h.wait_log("auth: backend echoed branch")

    def assert_no_secret(self, h):
        written = "\n".join(h.stdout_lines + h.stderr_lines) + self.log_text()
        for secret in self.secrets:
            self.assertNotIn(secret, written, "a secret reached an answer, an event or the log")


if __name__ == "__main__":
    unittest.main()
