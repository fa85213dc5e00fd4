"""Friend chat through the headless host, signed in on a real Secret Service (a private
gnome-keyring per test) against the fake services: the chat gate, the six commands, and the
long-poll receiver with its events, cursor and back-off."""
import json
import os
import time
import unittest

from accounts_support import (BRANCH_TOKEN_HEADER, TEST_BRANCH_TOKEN, AccountsCase, FakeServices, START_TIMEOUT,
                              header)

UNAVAILABLE = "chat is unavailable (developer mode + test branch required)"
NOT_SIGNED_IN = "not signed in for this branch"
UNIT_MS = 20  # the poller's second in these hosts: the gate's rhythm is 100 ms, the back-off 20 to 600 ms
DOWN = {"connected": False}
UP = {"connected": True}
RELOGIN = {"connected": False, "reason": "relogin_required"}


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def message(message_id, sender, recipient, text="hi", branch="prod"):
    return {"message_id": message_id, "client_id": f"c-{message_id}", "branch": branch, "sender_id": sender,
            "recipient_id": recipient, "text": text, "created_at": "2026-01-02T03:04:05Z"}


class ChatCase(AccountsCase):
    def chat_host(self, unit_ms=UNIT_MS, **env):
        return self.host(BRIMVALE_HEADLESS_POLLERS="1", BRIMVALE_HEADLESS_CHAT_UNIT_MS=str(unit_ms), **env)

    def sign_in(self, h, email, player_id, **reply):
        password, token = self.account(email, player_id, **reply)
        h.ok("player_login", {"email": email, "password": password})
        return token

    def receives(self, token=None, log=None):
        """The receives logged (or those of `log`), of the player with that token or of everyone."""
        log = self.fake.requests("/api/chat/receive") if log is None else log
        return [r for r in log if token is None or header(r, "Authorization") == f"Bearer {token}"]

    def wait_receives(self, token, enough=bool, what="a receive"):
        """The player's receives once enough(them) holds, looked at again as each request arrives."""
        log = self.fake.wait_for_requests("/api/chat/receive", lambda log: enough(self.receives(token, log)), what=what)
        return self.receives(token, log)

    @staticmethod
    def chat_events_between_two_answers(h, count):
        """The poller's events written between the answers to two requests, the second sent once
        `count` of them have come, and the most time that can have passed between the first and the
        last of them. Measured on the host's own output, whose lines keep the order they were
        written in: an event after the first answer was written after that request was sent, one
        before the second answer before that answer was read. (Timing the events as the test reads
        them would count its own delays.)"""
        def events_after(rid):
            lines = [json.loads(line) for line in list(h.stdout_lines)]
            at = next(i for i, line in enumerate(lines) if line.get("id") == rid)
            return [line for line in lines[at + 1:] if line.get("event") in ("chat-state", "chat-incoming")]
        start = time.monotonic()
        first = h.send("is_chat_available", {})
        h.wait(first)
        h.wait_output(lambda: len(events_after(first)) >= count, what=f"{count} reports of the chat poller")
        second = h.send("is_chat_available", {})
        h.wait(second)
        window = time.monotonic() - start
        lines = [json.loads(line) for line in list(h.stdout_lines)]
        at = {line.get("id"): i for i, line in enumerate(lines) if "id" in line}
        between = [line for line in lines[at[first] + 1:at[second]] if line.get("event") in ("chat-state", "chat-incoming")]
        return between, window

    @staticmethod
    def logged_waits(h, since):
        """The waits (ms) that the poller logged it chose after a failure, from log line `since` on."""
        return [int(line.split("next try in ")[1].split(" ms")[0]) for line in h.stderr_lines[since:]
                if "chat poller: next try in " in line]

    @staticmethod
    def chat_events(h, until, timeout=60):
        """The poller's events up to and including the first for which until(event) holds."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            seen.append(h.next_chat_event(timeout=max(0.01, deadline - time.monotonic())))
            if until(seen[-1]):
                return seen


class ChatCommandsTest(ChatCase):
    def test_the_gate_by_branch_developer_mode_and_sign_in(self):
        cases = [  # (what is set up, is_chat_available, chat_social's error or None, branch token sent)
            ("nobody signed in on prod", True, NOT_SIGNED_IN, None),
            ("public_test, signed in on prod", False, UNAVAILABLE, None),
            ("test stored while locked, signed in on prod", True, None, None),
            ("dev unlocked, signed in on prod only", True, NOT_SIGNED_IN, None),
            ("test unlocked and signed in there", True, None, TEST_BRANCH_TOKEN),
        ]
        settings_file = os.path.join(self.home, ".local", "share", "Brimvale", "Launcher", "launcher_settings.json")
        for setup, available, error, branch_token in cases:
            if os.path.exists(settings_file):
                os.remove(settings_file)  # each case from the default settings, with the accounts signed in so far
            with self.subTest(setup), self.host() as h:
                self.fake.reset()
                if setup != "nobody signed in on prod":
                    self.sign_in(h, "prod@example.com", 7)
                if setup.startswith("public_test"):
                    h.ok("set_branch", {"branch": "public_test"})
                elif setup.startswith("test stored"):
                    with open(h.settings_path()) as f:
                        settings = json.load(f)
                    settings["branch"] = "test"
                    with open(h.settings_path(), "w") as f:
                        json.dump(settings, f)
                elif setup.startswith("dev unlocked"):
                    self.unlock_dev(h, "dev")
                elif setup.startswith("test unlocked"):
                    self.unlock_dev(h, "test")
                    self.sign_in(h, "test@example.com", 70, branch="test")
                self.assertIs(h.ok("is_chat_available"), available)
                if error:
                    for cmd, args in [("chat_social", {}), ("chat_conversations", {}), ("chat_ack", {"peerId": 1, "upToMessageId": 1}),
                                      ("chat_send", {"recipientId": 1, "text": "x", "clientId": "c"}),
                                      ("chat_history", {"peerId": 1})]:
                        self.assertEqual(h.err(cmd, args), error)
                    for path in ("social", "ack", "send", "history"):  # the poller's own are the other two
                        self.assertEqual(self.fake.requests("/api/chat/" + path), [], "a refused gate sends nothing")
                    continue
                me = 70 if branch_token else 7
                self.assertEqual(h.ok("chat_social")["player_id"], me)
                [sent] = self.fake.requests("/api/chat/social")
                self.assertEqual(header(sent, BRANCH_TOKEN_HEADER), branch_token)

    def test_arguments_go_out_unchanged_and_replies_come_back_with_defaults_filled(self):
        with self.host() as h:
            token = self.sign_in(h, "ann@example.com", 7)
            text = "Grüße 🐉 \"quoted\"\n" + "x" * 5000
            ack = h.ok("chat_send", {"recipientId": -2, "text": text, "clientId": "  client 1  "})
            self.assertEqual(list(ack), ["client_id", "message_id", "branch", "sender_id", "recipient_id", "created_at",
                                         "duplicate"])
            self.assertEqual((ack["client_id"], ack["sender_id"], ack["recipient_id"], ack["duplicate"]),
                             ("  client 1  ", 7, -2, False))
            self.assertTrue(h.ok("chat_send", {"recipientId": -2, "text": "", "clientId": "  client 1  "})["duplicate"])
            h.ok("chat_history", {"peerId": 2, "before": None})
            h.ok("chat_history", {"peerId": 2})
            h.ok("chat_history", {"peerId": 2, "before": 0})
            h.ok("chat_ack", {"peerId": 0, "upToMessageId": -1})

            send = self.fake.requests("/api/chat/send")[0]
            self.assertEqual(send["body"], compact({"client_id": "  client 1  ", "recipient_id": -2, "text": text}))
            self.assertEqual(header(send, "Content-Type"), "application/json")
            self.assertEqual([r["target"] for r in self.fake.requests("/api/chat/history")],
                             ["/api/chat/history?peer_id=2", "/api/chat/history?peer_id=2",
                              "/api/chat/history?peer_id=2&before=0"])
            self.assertEqual(self.fake.requests("/api/chat/ack")[0]["body"], '{"peer_id":0,"up_to_message_id":-1}')
            for sent in self.fake.requests("/api/chat"):
                self.assertEqual(header(sent, "Authorization"), f"Bearer {token}")
                self.assertIsNone(header(sent, BRANCH_TOKEN_HEADER))

            # Whatever the service leaves out is filled in; what it adds is dropped.
            cases = [
                ("/api/chat/history", "chat_history", {"peerId": 2}, {"branch": "odd", "peer_id": 2, "extra": 1},
                 {"branch": "odd", "peer_id": 2, "messages": [], "next_cursor": None, "has_more": False}),
                ("/api/chat/social", "chat_social", {}, {"branch": "prod", "player_id": 7, "friends": [
                    {"player_id": 2, "nickname": "Bo", "branch": "prod", "mood": "x"}]},
                 {"branch": "prod", "player_id": 7, "friends": [
                     {"player_id": 2, "nickname": "Bo", "branch": "prod", "online": False, "last_seen": None,
                      "unread_count": 0}], "chat_banned": False}),
                ("/api/chat/ack", "chat_ack", {"peerId": 2, "upToMessageId": 3}, {"branch": "prod", "peer_id": 2},
                 {"branch": "prod", "peer_id": 2, "last_read_message_id": 0, "unread_count": 0}),
            ]
            for path, cmd, args, reply, expected in cases:
                with self.subTest(cmd):
                    self.fake.set_fault(path, "status", status=200, body=reply, times=1)
                    value = h.ok(cmd, args)
                    self.assertEqual(value, expected)
                    self.assertEqual(list(value), list(expected))

            self.fake.chat_message(2, 7, "hello")
            [conversation] = [c for c in h.ok("chat_conversations")["conversations"] if c["peer_id"] == 2]
            self.assertEqual((conversation["peer_id"], conversation["last_message"]["text"], conversation["unread_count"]),
                             (2, "hello", 1))

    def test_refusals_redirects_and_addresses(self):
        with self.host() as h:
            self.sign_in(h, "ann@example.com", 7)
            page = "<html>\r\n" + "x" * (5 << 20)
            cases = [  # the fault on GET /api/chat/social, the error
                ({"status": 403, "body": {"detail": {"code": "chat_banned", "message": "banned"}}}, "chat_banned: banned"),
                ({"status": 403, "body": {"detail": {}}}, "error: "),
                ({"status": 404, "body": {"detail": "gone"}}, 'chat http 404: {"detail": "gone"}'),
                ({"status": 500, "body": ""}, "chat http 500: "),
                ({"status": 502, "body": page, "content_type": "text/html"},
                 "chat http 502: <html>\\r\\n" + "x" * 292 + "…"),
                ({"status": 200, "body": {"branch": "prod"}}, "error decoding response body"),
            ]
            for fault, error in cases:
                with self.subTest(fault["status"]):
                    self.fake.set_fault("/api/chat/social", "status", times=1, **fault)
                    self.assertEqual(h.err("chat_social"), error)

            # A redirect is never followed, to another origin or to the same one.
            for location in ("http://127.0.0.1:9/api/chat/social", "/api/chat/social?again"):
                self.fake.reset()
                self.fake.set_fault("/api/chat/social", "status", status=307, headers=[["Location", location]], times=1)
                self.assertIn("redirect", h.err("chat_social"))
                self.assertEqual(len(self.fake.requests("/api/chat/social")), 1)

        for base in ("", "ftp://127.0.0.1:9", "file:///etc"):
            with self.subTest(base=base), self.host(BRIMVALE_CHAT_API_BASE=base) as h:
                self.assertIsInstance(h.err("chat_social"), str)
        self.assertEqual(len(self.fake.requests("/api/chat/social")), 1)

    def test_a_sign_out_takes_effect_on_the_next_call(self):
        with self.host() as h:
            self.sign_in(h, "ann@example.com", 7)
            self.assertEqual(h.ok("chat_social")["player_id"], 7)
            h.ok("player_logout")
            self.assertEqual(h.err("chat_social"), NOT_SIGNED_IN)


class ChatPollerTest(ChatCase):
    def test_without_a_sign_in_the_gate_is_reported_at_its_rhythm_and_nothing_is_sent(self):
        for branch, payload in (("prod", RELOGIN), ("public_test", DOWN)):
            with self.subTest(branch), self.chat_host() as h:
                self.fake.state({"chat_hold_ms": 100})
                if branch == "public_test":
                    self.sign_in(h, "ann@example.com", 7)
                    h.ok("set_branch", {"branch": "public_test"})
                    self.chat_events(h, lambda e: e["payload"] == DOWN)
                    self.fake.reset()
                # Reported again and again, but no more often than the gate's rhythm.
                events, window = self.chat_events_between_two_answers(h, 3)
                self.assertEqual([e["payload"] for e in events], [payload] * len(events))
                rhythm = 5 * UNIT_MS / 1000
                self.assertLessEqual(len(events), window // rhythm + 1, (len(events), window))
                self.assertEqual(self.fake.requests("/api/chat"), [])

    def test_seed_delivery_and_cursor(self):
        self.fake.state({"chat_messages": [message(7, 2, 5), message(42, 5, 3), message(13, 4, 5)],
                         "chat_hold_ms": 300})
        with self.chat_host() as h:
            token = self.sign_in(h, "ann@example.com", 5)
            self.wait_receives(token, what="a first receive")
            self.assertEqual(self.fake.requests("/api/chat/conversations")[0]["params"], {})
            self.assertEqual(self.receives(token)[0]["target"], "/api/chat/receive?cursor=42")
            # Empty batches: "connected" after each, the cursor unchanged.
            self.wait_receives(token, lambda them: len(them) >= 3, what="empty batches")
            self.assertEqual({r["target"] for r in self.receives(token)}, {"/api/chat/receive?cursor=42"})

            posted = self.fake.chat_message(9, 5, "hello there")
            events = self.chat_events(h, lambda e: e["event"] == "chat-incoming")
            self.assertEqual(events[-2:], [{"event": "chat-state", "payload": UP},
                                           {"event": "chat-incoming", "payload": [posted]}])
            self.assertEqual(list(events[-1]["payload"][0]), list(message(0, 0, 0)))
            self.wait_receives(token, lambda them: them[-1]["target"] == f"/api/chat/receive?cursor={posted['message_id']}",
                               what="a receive from the new cursor")
            self.assertEqual(len(self.fake.requests("/api/chat/conversations")), 1, "one seed per identity")

    def test_a_batch_for_an_identity_that_changed_meanwhile_is_dropped(self):
        self.fake.state({"chat_hold_ms": 30_000})
        with self.chat_host() as h:
            ann = self.sign_in(h, "ann@example.com", 5)
            self.wait_receives(ann, what="ann's receive")
            bob = self.sign_in(h, "bob@example.com", 6)  # now the active account; ann's receive is still held
            self.fake.chat_message(9, 5, "for ann only")
            self.wait_receives(bob, what="bob's receive")
            seeds = self.fake.requests("/api/chat/conversations")
            self.assertEqual([header(r, "Authorization") for r in seeds], [f"Bearer {ann}", f"Bearer {bob}"])
            self.fake.chat_message(9, 6, "for bob")
            events = self.chat_events(h, lambda e: e["event"] == "chat-incoming")
            self.assertEqual([m["text"] for e in events if e["event"] == "chat-incoming" for m in e["payload"]],
                             ["for bob"])

    def test_failures_back_off_by_doubling_and_the_poller_recovers_when_the_service_is_back(self):
        unit = 40
        with self.chat_host(unit_ms=unit) as h:
            token = self.sign_in(h, "ann@example.com", 5)
            self.wait_receives(token, what="a first receive")
            self.fake.set_fault("/api/chat/receive", "status", status=503, times=8)
            seen = len(h.stderr_lines)
            self.fake.chat_message(9, 5, "wake the held receive")
            failed = [r for r in self.wait_receives(token, lambda them: len([r for r in them if r["fault"]]) == 8,
                                                    what="eight failed receives") if r["fault"]]
            # The waits the poller chose, as it logs them, double up to thirty units...
            expected = [unit * n for n in (1, 2, 4, 8, 16, 30, 30)]
            h.wait_output(lambda: len(self.logged_waits(h, seen)) >= len(expected), what="the poller's waits")
            self.assertEqual(self.logged_waits(h, seen)[:len(expected)], expected)
            # ...and it waits them out: from the moment a failure was answered (the poller cannot
            # have seen it earlier) to the next receive's arrival (no earlier than it was sent).
            gaps = [b["time"] - a["answered"] for a, b in zip(failed, failed[1:])]
            for gap, wait in zip(gaps, expected):
                self.assertGreaterEqual(gap, wait / 1000, (gaps, expected))
            h.wait_log("[brimvale][WARN] chat poller: receive failed: chat http 503: ")

            # The service goes away altogether and comes back on the same address.
            state, port = self.fake.state(), int(self.fake.base_url.rsplit(":", 1)[1])
            self.fake.stop()
            h.wait_log("chat poller: receive failed: could not connect")
            while not h.chat_events.empty():
                h.chat_events.get_nowait()
            fake = FakeServices(port=port, start_timeout=START_TIMEOUT).start()
            type(self).fake = fake
            fake.state(state)
            fake.chat_message(9, 5, "back again")
            events = self.chat_events(h, lambda e: e["event"] == "chat-incoming")
            self.assertEqual(events[-1]["payload"][0]["text"], "back again")

    def test_a_receive_held_past_the_time_limit_fails_backs_off_and_never_holds_up_the_exit(self):
        self.fake.state({"chat_hold_ms": 60_000})
        with self.chat_host(unit_ms=200, BRIMVALE_HEADLESS_CHAT_LIMIT_MS="500") as h:
            token = self.sign_in(h, "ann@example.com", 5)
            h.wait_log("[brimvale][WARN] chat poller: receive failed: request timed out")
            self.chat_events(h, lambda e: e["payload"] == DOWN)
            second = self.wait_receives(token, lambda them: len(them) >= 2, what="a receive after the back-off")[1]
            # The time limit runs from when the first receive was sent, which the service learns
            # only a moment later; the seed had been answered before it was sent.
            [seed] = self.fake.requests("/api/chat/conversations")
            self.assertGreaterEqual(second["time"] - seed["answered"], 0.5 + 0.2)

        # A long poll held far longer than the test waits for the host's end, under a time limit
        # as long: the host ends all the same.
        self.fake.state({"chat_hold_ms": 600_000})
        with self.chat_host(BRIMVALE_HEADLESS_CHAT_LIMIT_MS="600000") as h:
            token = self.sign_in(h, "ann@example.com", 5)
            self.wait_receives(token, what="a held receive")
            self.assertEqual(h.close(), 0, "the host ended by itself")
            [held] = self.receives(token)
            self.assertNotIn("answered", held, "the receive was still held when the host ended")

    def assert_paced_receives(self, token):
        """The poller goes on asking, a quarter second from one receive's start to the next: the
        service sees each a little later, by less than that, so the two seconds after the first
        receive hold at most 2 / 0.25 + 2 of them. Looked at once the service has seen a receive
        after those two seconds, and five at least."""
        times = [r["time"] for r in self.wait_receives(
            token, lambda them: len(them) >= 5 and them[-1]["time"] > them[0]["time"] + 2, what="five paced receives")]
        window = [t for t in times if t <= times[0] + 2]
        self.assertLessEqual(len(window), 2 / 0.25 + 2, len(window))

    def test_a_receive_answered_at_once_with_nothing_new_is_repeated_only_after_a_pause(self):
        self.fake.state({"chat_hold_ms": 0})  # a proxy that answers every receive at once, empty
        with self.chat_host() as h:
            token = self.sign_in(h, "ann@example.com", 5)
            self.assert_paced_receives(token)
            posted = self.fake.chat_message(9, 5, "after the pauses")
            events = self.chat_events(h, lambda e: e["event"] == "chat-incoming")
            self.assertEqual(events[-1]["payload"], [posted])

    def test_messages_sent_again_under_a_moving_cursor_are_shown_once_and_asked_for_at_a_pace(self):
        for mode in ("alternate", "grow"):
            with self.subTest(mode), self.chat_host() as h:
                self.fake.reset()
                first = [message(7, 2, 5), message(8, 3, 5)]
                self.fake.state({"chat_messages": first, "chat_resend": mode})
                token = self.sign_in(h, "ann@example.com", 5)
                # Every answer repeats what the first delivered, where a poller that trusts the
                # cursor asks a hundred times in two seconds.
                self.assert_paced_receives(token)
                self.assertGreater(len({r["target"] for r in self.receives(token)}), 1, "the cursor moved")

                posted = self.fake.chat_message(9, 5, "new among the old")
                events = self.chat_events(h, lambda e: e["event"] == "chat-incoming"
                                          and e["payload"][-1]["message_id"] == posted["message_id"])
                self.assertEqual([e["payload"] for e in events if e["event"] == "chat-incoming"], [first, [posted]])

    def test_a_batch_too_large_to_read_is_logged_once_and_passed(self):
        self.fake.state({"chat_hold_ms": 300})
        with self.chat_host() as h:
            token = self.sign_in(h, "ann@example.com", 5)
            self.wait_receives(token, what="a first receive")
            self.fake.set_fault("/api/chat/receive", "status", status=200, body="[" + " " * (5 << 20) + "]", times=1)
            h.wait_log("chat poller: receive failed: reply body too large: over 4194304 bytes")
            self.fake.wait_requests("/api/chat/conversations", 2)
            posted = self.fake.chat_message(9, 5, "after the large batch")
            events = self.chat_events(h, lambda e: e["event"] == "chat-incoming")
            self.assertEqual(events[-1]["payload"], [posted])
            self.assertEqual(len([l for l in h.stderr_lines if "too large" in l]), 1)

    def test_a_huge_rejection_page_is_quoted_short_and_escaped_in_the_log(self):
        with self.chat_host(unit_ms=1000) as h:
            self.fake.set_fault("/api/chat/conversations", "status", status=502, times=1,
                                body="<html>\n[2026-01-01][00:00:00][brimvale][WARN] forged\n" + "y" * (5 << 20))
            self.sign_in(h, "ann@example.com", 5)
            line = h.wait_log("chat poller: cursor seed failed: chat http 502: <html>\\n[2026-01-01]")
            self.assertLess(len(line), 1000)
            self.assertTrue(line.endswith("…"), line[-50:])
            self.assertFalse(any("forged" in l and "cursor seed" not in l for l in h.stderr_lines))


class ToastCommandsTest(ChatCase):
    def test_the_toast_commands_answer_without_a_popup_and_a_clicked_card_opens_its_chat(self):
        with self.host() as h:
            self.assertEqual(h.ok("toast_window_ready"), [])
            self.assertIsNone(h.ok("show_toast_window", {"width": 344, "height": 120.5}))
            self.assertIsNone(h.ok("hide_toast_window"))
            self.assertIn("invalid args `width`", h.err("show_toast_window", {"width": "wide", "height": 1}))
            self.assertIsNone(h.ok("focus_main_from_toast", {"peerId": None}))
            self.assertIsNone(h.ok("focus_main_from_toast", {"peerId": 42}))
            self.assertEqual(h.next_event(), {"event": "chat-notification-open", "payload": None})
            self.assertTrue(h.events.empty(), "only a card with a peer opens a chat")
            with open(h.settings_path()) as f:
                settings = json.load(f)
            self.assertEqual(settings["pending_chat_peer_id"], 42)
            self.assertLessEqual(abs(settings["pending_chat_peer_at"] - time.time()), 5)


if __name__ == "__main__":
    unittest.main()
