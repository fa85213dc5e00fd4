"""The push feed, the bell's commands and the push poller through the headless host against the
fake services. The poller runs on the host's manual clock: each step of its schedule is taken by
moving the clock, so the 90-second schedule runs in milliseconds and every step is exact."""
import json
import os
import queue
import sys
import unittest

from accounts_support import AccountsCase
from ipc import IpcHost

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake-services"))
from fakesvc import FakeServices, header  # noqa: E402

INTERVAL_MS = 90_000


def item(id, category=None, title=None):
    return {"id": id, "title": title or f"Alert {id}", "body": f"Body {id}", "category": category,
            "created_at": "2025-03-07T10:00:00Z"}


class FeedCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeServices(start_timeout=60).start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()

    def host(self, home=None, base=None, poller=False, **env):
        full = {"BRIMVALE_NEWS_API_BASE": self.fake.base_url if base is None else base, "LANG": "pt_BR.UTF-8", **env}
        if poller:
            full.update(BRIMVALE_HEADLESS_POLLERS="1", BRIMVALE_HEADLESS_MANUAL_CLOCK="1")
        h = IpcHost(env=full, home=home)
        self.addCleanup(h.close)
        return h

    def feed(self, items, **state):
        self.fake.state({"push_feed": items, **state})

    def targets(self):
        return [r["target"] for r in self.fake.requests("/api/push/feed")]


class BellTest(FeedCase):
    def test_the_bell_asks_the_whole_feed_in_the_feeds_language_without_credentials(self):
        self.feed([item(1)])
        h = self.host()
        for lang, sent in (("tl", "fl"), ("TL", "TL"), ("tlx", "tlx"), ("fil", "fil"), ("de", "de"), ("", ""),
                           ("a b&c~é*", "a+b%26c%7E%C3%A9*")):
            with self.subTest(lang=lang):
                self.fake.reset()
                self.feed([item(1)])
                self.assertEqual([i["id"] for i in h.ok("refresh_push_feed", {"lang": lang})], [1])
                [request] = self.fake.requests("/api/push/feed")
                self.assertEqual(request["target"], f"/api/push/feed?since=0&lang={sent}")
                self.assertIsNone(header(request, "Authorization"))
                self.assertIsNone(header(request, "X-Brimvale-Branch-Token"))
        h.wait_log(f"push::fetch_feed: GET {self.fake.base_url}/api/push/feed?since=0&lang=fl (since=0, lang=tl, authed=false)")

    def test_the_bell_lists_the_fifty_highest_above_the_cleared_floor(self):
        h = self.host()
        self.feed([item(i) for i in range(1, 61)])
        self.assertEqual([i["id"] for i in h.ok("refresh_push_feed", {"lang": "en"})], list(range(60, 10, -1)))
        self.feed([item(7, title="first"), item(10), item(7, title="second"), item(11)])
        self.assertEqual([(i["id"], i["title"]) for i in h.ok("refresh_push_feed", {"lang": "en"})],
                         [(11, "Alert 11"), (10, "Alert 10"), (7, "first"), (7, "second")])
        h.ok("clear_push_notifications", {"id": 10})
        self.assertEqual([i["id"] for i in h.ok("refresh_push_feed", {"lang": "en"})], [11])
        self.assertEqual(list(h.ok("refresh_push_feed", {"lang": "en"})[0]),
                         ["id", "title", "body", "category", "created_at"])

    def test_seen_and_cleared_cursors_only_rise(self):
        cases = [
            # (stored acked, stored floor, command, id, acked after, floor after)
            (9, 0, "ack_push_seen", 5, 9, 0),
            (9, 0, "ack_push_seen", 12, 12, 0),
            (25, 3, "clear_push_notifications", 20, 25, 20),
            (4, 3, "clear_push_notifications", 20, 20, 20),
            (4, 30, "clear_push_notifications", 20, 20, 30),
        ]
        h = self.host()
        h.ok("get_notification_settings")  # the host is up: its start-up writes nothing over ours
        for acked, floor, command, id, acked_after, floor_after in cases:
            with self.subTest(command=command, id=id, acked=acked, floor=floor):
                os.makedirs(h.launcher_dir, exist_ok=True)
                with open(h.settings_path(), "w") as f:
                    json.dump({"last_acked_push_id": acked, "cleared_push_floor_id": floor}, f)
                self.assertIsNone(h.ok(command, {"id": id}))
                got = h.ok("get_notification_settings")
                self.assertEqual((got["last_acked_push_id"], got["cleared_push_floor_id"]), (acked_after, floor_after))
        with open(h.settings_path(), "w") as f:
            f.write("{broken")
        self.assertTrue(h.err("ack_push_seen", {"id": 1}).startswith("invalid settings JSON: "))

    def test_a_refresh_right_after_a_clear_lists_none_of_the_cleared(self):
        self.feed([item(i) for i in range(1, 41)])
        h = self.host()
        h.ok("get_notification_settings")
        floor = 0
        for queued in (0, 20, 60):
            with self.subTest(changes_queued_before=queued):
                floor += 10
                calls = [("ack_push_seen", {"id": i}) for i in range(queued)]
                calls += [("clear_push_notifications", {"id": floor}), ("refresh_push_feed", {"lang": "en"})]
                first = 1000 * (queued + 1)
                # One write: the host has the refresh in hand while the changes before it still wait
                # for the disk.
                h.send_raw("\n".join(json.dumps({"id": first + i, "cmd": c, "args": a}) for i, (c, a) in enumerate(calls)))
                listed = h.wait(first + len(calls) - 1)
                self.assertTrue(listed["ok"], listed)
                self.assertEqual([i["id"] for i in listed["value"]], list(range(40, floor, -1)))
                for i in range(len(calls) - 1):
                    self.assertTrue(h.wait(first + i)["ok"])

    def test_failures_are_final(self):
        h = self.host()
        self.fake.set_fault("/api/push/feed", "status", status=401)
        self.assertEqual(h.err("refresh_push_feed", {"lang": "en"}),
                         f"HTTP error: HTTP status 401 Unauthorized for {self.fake.base_url}/api/push/feed?since=0&lang=en")
        self.assertEqual(len(self.targets()), 1)
        empty = self.host(base="")
        self.assertTrue(empty.err("refresh_push_feed", {"lang": "en"}).startswith("URL build error: "))
        self.assertEqual(len(self.targets()), 1)


    def test_a_reply_whose_body_fails_is_no_network_error(self):
        h = self.host()
        url = f"{self.fake.base_url}/api/push/feed?since=0&lang=en"
        oversized = "[" + " " * (2 << 20) + "]"  # one byte past the feed's 2 MiB bound
        cases = [
            # (fault, error of the command, Warn line of the feed request or None)
            ({"kind": "status", "status": 200, "body": oversized},
             "HTTP error: reply body too large: over 2097152 bytes", None),
            ({"kind": "drop", "after_bytes": 10},
             "HTTP error: reply body broken off: ", None),
            ({"kind": "status", "status": 503, "body": oversized},
             f"HTTP error: HTTP status 503 Service Unavailable for {url}",
             f"push::fetch_feed: HTTP error: HTTP status 503 Service Unavailable for {url}"),
        ]
        for fault, error, warned in cases:
            with self.subTest(fault=fault["kind"], status=fault.get("status")):
                self.fake.reset()
                self.feed([item(1), item(2)])
                self.fake.set_fault("/api/push/feed", times=1, **fault)
                start = len(h.stderr_lines)
                self.assertTrue(h.err("refresh_push_feed", {"lang": "en"}).startswith(error))
                # The next request's last line marks the end of everything this one logged.
                self.assertEqual(len(h.ok("refresh_push_feed", {"lang": "de"})), 2)
                h.wait_log("push::fetch_feed: 2 item(s)", since=start)
                this_call = list(h.stderr_lines[start:])
                this_call = this_call[:next(i for i, l in enumerate(this_call) if "lang=de" in l)]
                self.assertEqual([l.split("[WARN] ")[1] for l in this_call if "[WARN] push::" in l],
                                 [warned] if warned else [], this_call)
        # A service that cannot be reached still is one.
        down = self.host(base="http://127.0.0.1:9")
        self.assertTrue(down.err("refresh_push_feed", {"lang": "en"}).startswith("HTTP error: could not connect"))
        down.wait_log("push::fetch_feed: network error: could not connect")


class PollerTest(FeedCase):
    def advance(self, h, ms):
        state = h.ok("host:advance_clock", {"ms": ms})
        self.assertTrue(state["settled"], state)
        return state

    def asleep(self, h):
        h.wait_asleep()

    def start(self, h, lang="en"):
        """Lets the poller take its first tick, the page having named `lang`."""
        self.asleep(h)
        h.ok("set_active_locale", {"lang": lang})
        self.advance(h, 100)

    def tick(self, h):
        self.advance(h, INTERVAL_MS)

    def alerts(self, h):
        out = []
        while True:
            try:
                out.append(h.notifications.get_nowait())
            except queue.Empty:
                return out

    def bell(self, h):
        """The ids of every "notifications-updated" event so far, one list per event."""
        out = []
        while True:
            try:
                out.append([i["id"] for i in h.next_event("notifications-updated", timeout=0)["payload"]])
            except queue.Empty:
                return out

    def stored(self, h, key):
        try:
            with open(h.settings_path()) as f:
                return json.load(f).get(key, 0)
        except FileNotFoundError:
            return 0

    def test_it_waits_for_the_pages_language_then_keeps_a_fixed_schedule(self):
        self.feed([])
        h = self.host(poller=True)
        self.asleep(h)
        self.advance(h, 100)
        self.advance(h, 100)
        h.ok("set_active_locale", {"lang": "tl"})
        self.assertEqual(self.targets(), [])
        self.advance(h, 100)  # 300 ms after the start: the page has spoken
        self.assertEqual(self.targets(), ["/api/push/feed?since=0&lang=fl"])
        self.advance(h, INTERVAL_MS - 1)
        self.assertEqual(len(self.targets()), 1)
        self.advance(h, 1)
        self.assertEqual(len(self.targets()), 2)
        self.advance(h, 3 * INTERVAL_MS)  # a late clock: the next one due, not a burst
        self.assertEqual(len(self.targets()), 3)

        quiet = self.host(poller=True)  # a page that never names its language
        self.fake.reset()
        self.asleep(quiet)
        for _ in range(14):
            self.advance(quiet, 100)
        self.assertEqual(self.targets(), [])
        self.advance(quiet, 100)
        self.assertEqual(self.targets(), ["/api/push/feed?since=0&lang=pt"])

    def test_alerts_for_new_items_only_three_a_tick_never_muted_never_a_backlog(self):
        self.feed([item(i) for i in range(1, 13)])
        h = self.host(poller=True)
        h.ok("mute_category", {"category": "duel_request"})
        self.start(h)
        # The first fetch seeds silently; the cursor and the bell still move.
        self.assertEqual(self.alerts(h), [])
        self.assertEqual(self.stored(h, "last_seen_push_id"), 12)
        self.assertEqual(self.bell(h), [list(range(12, 0, -1))])
        self.assertNotIn("backlog", "\n".join(h.stderr_lines))

        self.feed([item(i) for i in range(1, 13)] +
                  [item(13, "duel_request"), item(14, "Duel_Request"), item(15), item(16), item(17), item(18)])
        self.tick(h)
        self.assertEqual(self.targets()[-1], "/api/push/feed?since=12&lang=en")
        self.assertEqual([a["title"] for a in self.alerts(h)], ["Alert 14", "Alert 15", "Alert 16"])
        self.assertEqual(self.stored(h, "last_seen_push_id"), 18)
        self.assertEqual(self.bell(h), [list(range(18, 12, -1))])

        # A service that ignores the cursor: nothing at or below it is alerted, the marked ones neither.
        self.fake.state({"push_feed_ignores_since": True})
        self.tick(h)
        self.assertEqual(self.alerts(h), [])
        self.fake.state({"push_feed_ignores_since": None})

        self.feed([item(i) for i in range(19, 69)])  # a full page
        self.tick(h)
        self.assertEqual(self.alerts(h), [])
        h.wait_log("[brimvale][INFO] push poller: full page of 50 items — treating as backlog, not toasting")
        self.assertEqual(self.stored(h, "last_seen_push_id"), 68)

        h.ok("set_notifications_enabled", {"enabled": False})
        self.feed([item(69), item(70)])
        self.tick(h)
        self.assertEqual(self.alerts(h), [])
        self.assertEqual(self.stored(h, "last_seen_push_id"), 70)
        self.assertEqual(self.bell(h)[-1], [70, 69])

        h.ok("set_notifications_enabled", {"enabled": True})
        h.ok("clear_push_notifications", {"id": 80})
        self.feed([item(71), item(72)])
        self.tick(h)
        self.assertEqual([a["title"] for a in self.alerts(h)], ["Alert 71", "Alert 72"])
        self.assertEqual(self.bell(h), [], "nothing above the cleared floor: no event")

    def test_failed_fetches_keep_the_first_answer_a_backlog_and_the_cursor_outlives_a_restart(self):
        self.feed([item(1), item(2)])
        self.fake.set_fault("/api/push/feed", "status", status=500, times=3)
        h = self.host(poller=True)
        self.start(h)
        self.tick(h)
        self.tick(h)
        h.wait_log("[brimvale][WARN] push poller: feed fetch failed: HTTP error: HTTP status 500 Internal Server Error")
        self.tick(h)
        self.assertEqual(self.targets(), ["/api/push/feed?since=0&lang=en"] * 4)
        self.assertEqual(self.alerts(h), [])
        self.assertEqual(self.stored(h, "last_seen_push_id"), 2)
        h.close()

        self.feed([item(1), item(2), item(3)])  # arrived while the launcher was closed
        again = self.host(home=h.home, poller=True)
        self.start(again)
        self.assertEqual(self.targets()[-1], "/api/push/feed?since=0&lang=en")
        self.assertEqual(self.alerts(again), [])
        self.assertEqual(self.stored(again, "last_seen_push_id"), 3)
        self.feed([item(1), item(2), item(3), item(4)])
        self.tick(again)
        self.assertEqual(self.targets()[-1], "/api/push/feed?since=3&lang=en")
        self.assertEqual([a["title"] for a in self.alerts(again)], ["Alert 4"])

    def test_an_answer_for_a_language_no_longer_current_is_dropped(self):
        self.feed([item(1), item(2)])
        self.fake.set_fault("/api/push/feed", "hold", times=1)
        h = self.host(poller=True)
        self.asleep(h)
        h.ok("set_active_locale", {"lang": "de"})
        step = h.send("host:advance_clock", {"ms": 100})
        self.fake.wait_requests("/api/push/feed")
        h.ok("set_active_locale", {"lang": "fr"})  # while the German answer is on its way
        self.fake.release("/api/push/feed")
        self.assertTrue(h.wait(step)["value"]["settled"])
        h.wait_log("push poller: language or account changed during the fetch; its answer is dropped")
        self.assertEqual(self.bell(h), [])
        self.assertEqual(self.stored(h, "last_seen_push_id"), 0)
        self.tick(h)
        self.assertEqual(self.targets(), ["/api/push/feed?since=0&lang=de", "/api/push/feed?since=0&lang=fr"])
        self.assertEqual(self.bell(h), [[2, 1]])
        self.assertEqual(self.alerts(h), [], "still the first answer: a backlog")

    def test_what_the_player_chose_during_a_fetch_holds_for_its_answer(self):
        self.feed([item(1), item(2)])
        h = self.host(poller=True)
        self.start(h)
        self.feed([item(1), item(2), item(3), item(4)])
        self.fake.set_fault("/api/push/feed", "hold", times=1)
        step = h.send("host:advance_clock", {"ms": INTERVAL_MS})
        self.fake.wait_requests("/api/push/feed", 2)
        h.ok("clear_push_notifications", {"id": 4})  # while the answer is on its way
        h.ok("set_notifications_enabled", {"enabled": False})
        self.fake.release("/api/push/feed")
        self.assertTrue(h.wait(step)["value"]["settled"])
        self.assertEqual(self.bell(h), [[2, 1]], "only the first tick's event: the cleared items stay cleared")
        self.assertEqual(self.alerts(h), [])
        self.assertEqual(self.stored(h, "last_seen_push_id"), 4)


class SignedInFeedTest(AccountsCase):
    def test_the_players_token_goes_to_the_feed_and_never_elsewhere(self):
        password, token = self.account("ann@example.com", 7)
        self.fake.state({"push_feed": [item(1)]})
        with self.host() as h:
            h.ok("player_login", {"email": "ann@example.com", "password": password})
            h.ok("refresh_push_feed", {"lang": "en"})
            # Developer mode locked with a developer branch chosen: the prod account's token.
            settings_path = h.settings_path()
            with open(settings_path) as f:
                stored = json.load(f)
            with open(settings_path, "w") as f:
                json.dump({**stored, "branch": "test"}, f)
            h.ok("refresh_push_feed", {"lang": "en"})
            for request in self.fake.requests("/api/push/feed"):
                self.assertEqual(header(request, "Authorization"), "Bearer " + token)
                self.assertIsNone(header(request, "X-Brimvale-Branch-Token"))
            h.wait_log("(since=0, lang=en, authed=true)")

            other = self.fake.base_url.replace("127.0.0.1", "localhost")
            self.fake.set_fault("/api/push/feed", "status", status=307, times=1,
                                headers=[["Location", other + "/api/push/feed?since=0&lang=en"]])
            self.assertTrue(h.err("refresh_push_feed", {"lang": "en"}).startswith("HTTP error: redirect refused"))
            self.assertEqual(len(self.fake.requests("/api/push/feed")), 3)

    def test_an_answer_for_an_account_no_longer_signed_in_is_dropped(self):
        password, _ = self.account("ann@example.com", 7)
        self.fake.state({"push_feed": [item(1)]})
        with self.host(BRIMVALE_HEADLESS_POLLERS="1", BRIMVALE_HEADLESS_MANUAL_CLOCK="1") as h:
            h.ok("player_login", {"email": "ann@example.com", "password": password})
            h.wait_asleep()
            h.ok("set_active_locale", {"lang": "en"})
            self.fake.set_fault("/api/push/feed", "hold", times=1)
            step = h.send("host:advance_clock", {"ms": 100})
            self.fake.wait_requests("/api/push/feed")
            h.ok("player_logout")
            self.fake.release("/api/push/feed")
            self.assertTrue(h.wait(step)["value"]["settled"])
            h.wait_log("push poller: language or account changed during the fetch; its answer is dropped")
            self.assertTrue(h.events.empty())


if __name__ == "__main__":
    unittest.main()
