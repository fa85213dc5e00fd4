"""Services whose replies echo the request (error pages that quote its headers and body, a reply
field that repeats what was sent): the password, the player's bearer token, the game session token
and the branch token the launcher sent reach neither a command's answer, nor an event, nor a line of
the log, while the rest of the service's text still does. A user name and password written in a
service's address are kept out the same way, in every form the launcher writes or sends them."""
import base64
import glob
import os
import time
import unittest
from urllib.parse import quote

from accounts_support import TEST_BRANCH_TOKEN, AccountsCase, header

PLATFORM = "macos-universal"  # the platform the launcher asks the manifest service for
DEMO_ARCHIVE = "brimvale-demo-1.0.0.zip"  # the stand-in's own game
RELEASE = {"version": "2.0", "url": "http://127.0.0.1:9/g.zip", "size_bytes": 1, "sha256": "0" * 64,
           "changelog_html": "", "published_at": "2026-01-01T00:00:00Z", "branch": "test"}


def log_text(home):
    logs = os.path.join(home, ".local", "share", "Brimvale", "Launcher", "logs")
    text = ""
    for path in glob.glob(os.path.join(logs, "*")):
        with open(path, encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


class EchoedSecrets(AccountsCase):
    def log_text(self):
        return log_text(self.home)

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


class CredentialsInServiceAddresses(AccountsCase):
    """Every service address holds a user name and a password, both with characters that an address
    writes percent-encoded. curl sends them as "Authorization: Basic" with the base64 of the decoded
    "user:password"; the launcher's own log lines show the addresses with "***:***" in their place."""
    maxDiff = None  # a failure shows the whole line that gave a secret away

    def setUp(self):
        super().setUp()
        user = "pl@yer " + self.secret("ü")
        password = "p/ss:wörd%" + self.secret("pw")
        written_user, written_password = quote(user, safe=""), quote(password, safe="")
        self.basic = base64.b64encode(f"{user}:{password}".encode()).decode()
        self.forms = {"user as written": written_user, "password as written": written_password, "user": user,
                      "password": password, "Basic value": self.basic}
        self.secrets.update(self.forms.values())
        self.base = self.fake.base_url.replace("://", f"://{written_user}:{written_password}@", 1)
        self.shown_base = self.fake.base_url.replace("://", "://***:***@", 1)

    def wait_log_file(self, text, timeout=30):
        """The log file's text once a line holding `text` is in it (the file is written just after
        standard error)."""
        deadline = time.monotonic() + timeout
        while True:
            written = log_text(self.home)
            if text in written:
                return written
            if time.monotonic() > deadline:
                raise AssertionError(f"no line with {text!r} in the log file")
            time.sleep(0.05)

    def call_writing_no_credentials(self, h, path, cmd, args, logged):
        """Answers the command's answer once `logged`, a line that follows the request's, is in
        the log; checks that curl sent the credentials to `path` and that neither the answer and
        events, nor standard error, nor the log file holds any form of them."""
        start = (len(h.stdout_lines), len(h.stderr_lines), len(log_text(self.home)))
        answer = h.call(cmd, args)
        sent = self.fake.requests(path)[-1]
        self.assertEqual(header(sent, "Authorization"), f"Basic {self.basic}", "curl sent the address's credentials")
        h.wait_log(logged)
        written = (h.stdout_lines[start[0]:] + h.stderr_lines[start[1]:]
                   + self.wait_log_file(logged)[start[2]:].splitlines())
        for form, value in self.forms.items():
            self.assertEqual([line for line in written if value in line], [], f"the {form} was written out")
        return answer

    def test_no_form_of_the_credentials_is_written_out(self):
        base, shown_base = self.base, self.shown_base
        h = self.host(BRIMVALE_LAUNCHER_API_BASE=base, BRIMVALE_NEWS_API_BASE=base, BRIMVALE_CHAT_API_BASE=base,
                      BRIMVALE_RELEASE_HOST=base)
        password, _ = self.account("ann@example.com", 71)
        echoed_reply = {"token": self.secret("token"), "expires_at": int(time.time()) + 7200, "player_id": 71,
                        "branch": "{echo}"}
        cases = [
            # (name, path, fault or None, command and arguments, a log line that follows the request's,
            #  what the answer says or None)
            ("manifest check", "/api/launcher/manifest", None, ("check_for_update", {}),
             "check_for_update: result kind=", None),
            ("manifest echoing the request", "/api/launcher/manifest",
             {"status": 200, "body": dict(RELEASE, platform="{echo}")}, ("check_for_update", {}),
             "check_for_update: result kind=network_error", "Authorization: Basic ***"),
            ("news", "/api/news/published", None, ("fetch_news", {"lang": "en"}), "fetch_published: returned", None),
            ("news refused", "/api/news/published", {"status": 503, "encoding": "json"}, ("fetch_news", {"lang": "en"}),
             "fetch_news: failed", f"HTTP status 503 Service Unavailable for {shown_base}/api/news/published"),
            ("push feed", "/api/push/feed", None, ("refresh_push_feed", {"lang": "en"}), "item(s) since id", None),
            ("push feed refused", "/api/push/feed", {"status": 500, "encoding": "percent"},
             ("refresh_push_feed", {"lang": "en"}), "push::fetch_feed: HTTP error",
             f"HTTP status 500 Internal Server Error for {shown_base}/api/push/feed"),
            ("launcher release check", "/launcher-releases/", None, ("check_launcher_update", {}),
             "check_launcher_update: launcher is current", None),
            ("sign-in reply repeating the request as its branch", "/api/player/login",
             {"status": 200, "body": echoed_reply}, ("player_login", {"email": "ann@example.com", "password": password}),
             "auth: backend echoed branch", None),
        ]
        for name, path, fault, (cmd, args), logged, said in cases:
            with self.subTest(name):
                if fault:
                    self.fake.set_fault(path, "echo", times=1, **fault)
                answer = self.call_writing_no_credentials(h, path, cmd, args, logged)
                if said:
                    self.assertIn(said, answer["value"]["message"] if cmd == "check_for_update" else answer["error"])
        written = "\n".join(h.stderr_lines)
        self.assertIn(f"check_manifest: GET {shown_base}/api/launcher/manifest?", written)
        self.assertIn(f"fetch_published: GET {shown_base}/api/news/published?lang=en", written)
        self.assertIn(f"push::fetch_feed: GET {shown_base}/api/push/feed?", written)

    def test_the_game_download_address_is_logged_without_them(self):
        # The release names its archive's address with the credentials in it; the manifest service's
        # own address has none.
        h = self.host()
        release = {"version": "1.0.0", "archive": DEMO_ARCHIVE, "url": f"{self.base}/downloads/{DEMO_ARCHIVE}",
                   "changelog_html": "", "published_at": "2026-01-01T00:00:00Z"}
        self.fake.state({"releases": {PLATFORM: {"prod": release}}})
        self.assertIsNone(self.call_writing_no_credentials(h, "/downloads/", "start_update", {},
                                                           "start_update: completed")["value"])
        self.assertIn(f"url={self.shown_base}/downloads/{DEMO_ARCHIVE} ", "\n".join(h.stderr_lines))

if __name__ == "__main__":
    unittest.main()
