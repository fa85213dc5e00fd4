"""Two players chat through the fake services: Ann in the real launcher window, Bo in a headless host
(the whole back end with its pollers, no window) under a HOME of his own. Each has a secret store
of its own on a private bus. Ann writes from the chat panel; Bo's poller delivers it; Bo's answer
reaches Ann's open conversation through her launcher's long poll. Needs a display and
WebKitWebDriver (make test provides them)."""
import os
import secrets
import shutil
import sys
import time
import unittest

from launcher import ESCAPE, SHIFT, START, STEP, TAB, WEBDRIVER_ARGS, WEBDRIVER_LAUNCHER, Home, WebDriver, wait_for

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(TESTS, "fake-services"), os.path.join(TESTS, "blackbox"),
                os.path.join(os.path.dirname(TESTS), "scripts")]
from fakesvc import FakeServices, header  # noqa: E402
from ipc import IpcHost  # noqa: E402
from private_keyring import PrivateKeyring  # noqa: E402

ENTER = "\ue007"  # the WebDriver key code of Enter
ANN, BO = 7, 8
# Where the focus is: in the chat panel (its label, else its class), elsewhere, or on the document.
FOCUS = """
const el = document.activeElement;
if (!el || el === document.body) return 'document';
return el.closest('.chat-panel') ? (el.getAttribute('aria-label') || el.className) : 'behind: ' + el.getAttribute('aria-label');
"""


def friend(player_id, nickname):
    return {"player_id": player_id, "nickname": nickname, "branch": "prod", "online": True, "last_seen": None}


@unittest.skipUnless(os.environ.get("DISPLAY") and WEBDRIVER_LAUNCHER and shutil.which("WebKitWebDriver"),
                     "needs a display, the launcher binary and WebKitWebDriver")
class ChatBetweenTheWindowAndAnotherPlayer(unittest.TestCase):
    def setUp(self):
        self.fake = FakeServices().start()
        self.addCleanup(self.fake.stop)
        self.passwords, self.tokens = {}, {}
        accounts = {}
        for email, player_id, nickname in (("ann@example.com", ANN, "Ann"), ("bo@example.com", BO, "Bo")):
            self.passwords[player_id] = secrets.token_hex(8)
            self.tokens[player_id] = secrets.token_hex(16)
            accounts[email] = {"password": self.passwords[player_id], "reply": {
                "token": self.tokens[player_id], "expires_at": int(time.time()) + 7200, "player_id": player_id,
                "nickname": nickname, "game_session_token": secrets.token_hex(8)}}
        self.fake.state({"accounts": accounts,
                         "chat_friends": {str(ANN): [friend(BO, "Bo")], str(BO): [friend(ANN, "Ann")]}})
        self.services = {f"BRIMVALE_{name}_API_BASE": self.fake.base_url for name in ("LAUNCHER", "NEWS", "CHAT")}

    def private_home(self):
        """A HOME with an unlocked secret store of its own."""
        home = Home()
        self.addCleanup(home.remove)
        keyring = PrivateKeyring(home.root).start()
        self.addCleanup(keyring.stop)
        home.env.update(keyring.env, **self.services)
        return home

    def receives(self, player_id):
        return [r for r in self.fake.requests("/api/chat/receive")
                if header(r, "Authorization") == f"Bearer {self.tokens[player_id]}"]

    def bo_signed_in(self):
        home = self.private_home()
        bo = IpcHost(env={**home.env, "BRIMVALE_HEADLESS_POLLERS": "1"}, home=home.root)
        self.addCleanup(bo.close)
        bo.ok("player_login", {"email": "bo@example.com", "password": self.passwords[BO]})
        return bo

    def ann_in_the_window(self):
        home = self.private_home()
        home.write_settings(first_run_prompted=True)
        home.reduce_motion()  # the chat panel slides in
        d = WebDriver(home.env)
        self.addCleanup(d.quit)
        d.start(WEBDRIVER_LAUNCHER, WEBDRIVER_ARGS)
        d.wait_find(".header-bar", timeout=START)
        self.assertEqual(d.invoke("player_login", {"email": "ann@example.com", "password": self.passwords[ANN]})
                         ["player_id"], ANN)
        # The page reads the sign-in when it loads.
        d.cmd("POST", "/refresh", {})
        return d

    def texts(self, d, side):
        return d.execute("return [...document.querySelectorAll('.chat-message.' + arguments[0] + ' .chat-bubble')]"
                         ".map((b) => [b.textContent, b.classList.contains('is-pending')]);", side)

    def test_a_message_from_the_window_reaches_the_other_player_and_the_answer_appears_in_the_open_thread(self):
        bo = self.bo_signed_in()
        d = self.ann_in_the_window()

        d.click_css('.header-bar .tool-button[aria-label="Messages"]')
        d.wait_find(".chat-panel.is-shown")
        d.wait_find(".chat-entry")
        # The keyboard goes straight round the panel, from its first control to its last and back.
        focus = lambda: d.execute(FOCUS)  # noqa: E731
        self.assertTrue(wait_for(lambda: focus() == "Close"), focus())
        stops = []
        for key in ((SHIFT, TAB), TAB, TAB, TAB):
            d.press(key)
            stops.append(focus())
        self.assertEqual(stops, ["chat-entry", "Close", "chat-entry", "Close"])
        d.click_css(".chat-entry")
        peer = lambda: d.execute("return document.querySelector('.chat-panel__peer-name')?.textContent;")  # noqa: E731
        self.assertEqual(wait_for(lambda: peer() == "Bo"), True, peer())
        composer = d.wait_find(".chat-composer__input")
        # Both long polls are open before anyone writes, so neither poller could skip a message.
        self.assertTrue(wait_for(lambda: self.receives(BO) and self.receives(ANN)), "both pollers receiving")
        d.cmd("POST", f"/element/{composer}/value", {"text": "hello" + ENTER})

        while True:
            event = bo.next_chat_event(timeout=STEP)
            if event["event"] == "chat-incoming":
                break
        [hello] = event["payload"]
        self.assertEqual((hello["sender_id"], hello["recipient_id"], hello["text"]), (ANN, BO, "hello"))
        self.assertTrue(wait_for(lambda: self.texts(d, "is-mine") == [["hello", False]]), self.texts(d, "is-mine"))
        self.assertEqual(d.execute("return document.querySelector('.chat-composer__input').value;"), "")

        histories = len(self.fake.requests("/api/chat/history"))
        reply = bo.ok("chat_send", {"recipientId": ANN, "text": "hi Ann", "clientId": "bo-1"})
        self.assertTrue(wait_for(lambda: self.texts(d, "is-theirs") == [["hi Ann", False]]),
                        self.texts(d, "is-theirs"))
        # It came with Ann's long poll, which moved on past it, not by asking for the thread again.
        self.assertTrue(wait_for(lambda: any(r["target"] == f"/api/chat/receive?cursor={reply['message_id']}"
                                             for r in self.receives(ANN))))
        self.assertEqual(len(self.fake.requests("/api/chat/history")), histories)

        # Escape steps back to the list, then closes the panel: the focus is back on the header's button.
        d.press(ESCAPE)
        d.wait_find(".chat-panel .chat-entry")
        d.press(ESCAPE)
        self.assertTrue(wait_for(lambda: focus() == "behind: Messages"), focus())
        self.assertFalse(d.execute("return !!document.querySelector('.chat-panel');"))


if __name__ == "__main__":
    unittest.main()
