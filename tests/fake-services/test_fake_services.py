"""The fake services' frame: endpoints, request log, faults, state."""

import http.client
import json
import socket
import tempfile
import threading
import time
import unittest
from pathlib import Path
from urllib.parse import urlsplit

from fakesvc import FakeServices, header

# A backstop for replies that come at once or once released, far above what a busy machine needs.
REPLY = 30


class FakeServicesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.seed_dir = tempfile.TemporaryDirectory()
        Path(cls.seed_dir.name, "state.json").write_text(json.dumps({"greeting": "hi"}))
        cls.fake = FakeServices(data_dir=cls.seed_dir.name).start()
        address = urlsplit(cls.fake.base_url)
        cls.host, cls.port = address.hostname, address.port

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        cls.seed_dir.cleanup()

    def setUp(self):
        self.fake.reset()

    def request(self, method, path, body=None, headers=None, timeout=REPLY):
        """(status, headers, body) over a fresh connection; raises what http.client raises."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            reply = connection.getresponse()
            return reply.status, reply.headers, reply.read()
        finally:
            connection.close()

    def test_health_and_unknown_paths(self):
        self.assertEqual(self.request("GET", "/health")[::2], (200, b'{"ok": true}'))
        self.assertEqual(self.request("HEAD", "/health")[::2], (200, b""))
        self.assertEqual(self.request("GET", "/no/such/thing")[0], 404)
        self.assertEqual(self.request("POST", "/health")[0], 405)

    def test_request_log_keeps_everything_that_arrived(self):
        self.request("POST", "/health?x=1&x=2", body=b"\xff\x00",
                     headers={"Authorization": "Bearer secret", "X-Brimvale-Branch-Token": "t" * 64})
        self.request("GET", "/health")
        logged = self.fake.requests("/health")
        self.assertEqual([(e["seq"], e["method"]) for e in logged], [(1, "POST"), (2, "GET")])
        first = logged[0]
        self.assertEqual(first["params"], {"x": ["1", "2"]})
        self.assertEqual(header(first, "authorization"), "Bearer secret")
        self.assertEqual(header(first, "X-Brimvale-Branch-Token"), "t" * 64)
        self.assertEqual(first["body_base64"], "/wA=")
        self.assertEqual(self.fake.requests("/other"), [])
        self.fake.reset()
        self.assertEqual(self.fake.requests(), [])

    def test_the_log_keeps_the_raw_target_and_a_status_fault_can_redirect(self):
        self.fake.set_fault("/health", "status", status=307, headers=[["Location", "/elsewhere"]], times=1)
        status, headers, _ = self.request("GET", "/health//x/../?a=%2F&b")
        self.assertEqual((status, headers["Location"]), (307, "/elsewhere"))
        [entry] = self.fake.requests("/health")
        self.assertEqual(entry["target"], "/health//x/../?a=%2F&b")

    def test_status_and_badjson_faults_replace_the_reply_a_number_of_times(self):
        self.fake.set_fault("/heal", "status", status=503, body={"error": "down"}, times=2)
        self.fake.set_fault("/health", "badjson", times=1)
        replies = [self.request("GET", "/health") for _ in range(4)]
        self.assertEqual([r[0] for r in replies], [503, 503, 200, 200])
        self.assertEqual(json.loads(replies[0][2]), {"error": "down"})
        with self.assertRaises(ValueError):
            json.loads(replies[2][2])
        self.assertEqual(json.loads(replies[3][2]), {"ok": True})
        self.assertEqual([e["fault"] for e in self.fake.requests()], ["status", "status", "badjson", None])

    def test_an_echo_fault_quotes_the_request_in_the_encoding_asked_for(self):
        sent = {"Authorization": "Bearer a/b c"}
        cases = [
            ("raw", "{echo}", b"Authorization: Bearer a/b c"),
            ("json", "{echo}", b"Authorization: Bearer a\\/b c"),
            ("percent", "{echo}", b"Authorization%3A%20Bearer%20a%2Fb%20c"),
            ("form", "{echo}", b"Authorization%3A+Bearer+a%2Fb+c"),
            ("html", "<pre>{echo}</pre>", b"<pre>POST /health HTTP/1.1"),
            ("raw", {"detail": {"message": "{echo}"}}, b'Authorization: Bearer a/b c\\n'),
        ]
        for encoding, body, quoted in cases:
            with self.subTest(encoding=encoding, body=body):
                self.fake.reset()
                self.fake.set_fault("/health", "echo", status=401, encoding=encoding, body=body, times=1)
                status, _, reply = self.request("POST", "/health", body=b"pass=x&y", headers=sent)
                self.assertEqual(status, 401)
                self.assertIn(quoted, reply)
                self.assertIn(b"pass=x&y" if encoding in ("raw", "json") else b"pass%3Dx%26y" if encoding != "html"
                              else b"pass=x&amp;y", reply)
        self.assertEqual(self.request("GET", "/health")[0], 200)

    def test_faults_match_method_and_stay_until_cleared(self):
        self.fake.set_fault("/health", "status", status=500, method="HEAD")
        self.assertEqual(self.request("GET", "/health")[0], 200)
        self.assertEqual(self.request("HEAD", "/health")[0], 500)
        self.assertEqual(self.request("HEAD", "/health")[0], 500)
        self.assertEqual(len(self.fake.faults()), 1)
        self.fake.clear_faults()
        self.assertEqual(self.request("HEAD", "/health")[0], 200)

    def test_transport_faults(self):
        cases = [  # kind, options, what the client meets, its time limit
            ("slow", {"ms": 300}, None, REPLY),
            ("drop", {"after_bytes": 3}, http.client.IncompleteRead, REPLY),
            # Held far longer than the client waits (the next reset lets it go).
            ("stall", {"after_bytes": 2, "ms": 600_000}, socket.timeout, 2),
            ("close", {}, http.client.RemoteDisconnected, REPLY),
        ]
        for kind, options, failure, limit in cases:
            with self.subTest(kind):
                self.fake.reset()
                self.fake.set_fault("/health", kind, times=1, **options)
                start = time.monotonic()
                if failure:
                    with self.assertRaises(failure):
                        self.request("GET", "/health", timeout=limit)
                else:
                    self.assertEqual(self.request("GET", "/health")[::2], (200, b'{"ok": true}'))
                    self.assertGreaterEqual(time.monotonic() - start, 0.3)
                self.assertEqual(self.request("GET", "/health")[0], 200)

    def in_background(self, work):
        """Runs work() on a thread; answers a function that waits for it (a backstop far above what
        it needs once it may finish) and returns what it returned, or raises what it raised."""
        outcome = {}

        def run():
            try:
                outcome["value"] = work()
            except BaseException as error:  # noqa: B036 - handed to the test's thread
                outcome["error"] = error
        thread = threading.Thread(target=run, daemon=True)
        thread.start()

        def finished():
            thread.join(REPLY)
            self.assertFalse(thread.is_alive(), "still waiting")
            if "error" in outcome:
                raise outcome["error"]
            return outcome["value"]
        finished.running = thread.is_alive
        return finished

    def test_a_held_request_is_answered_once_released_as_the_state_then_stands(self):
        self.fake.state({"news": [{"title": "before"}]})
        self.fake.set_fault("/api/news/published", "hold", times=1)
        self.fake.set_fault("/health", "hold", name="other")
        reply = self.in_background(lambda: self.request("GET", "/api/news/published?lang=en"))
        [held] = self.fake.wait_requests("/api/news/published")
        self.assertEqual(held["fault"], "hold")
        self.assertNotIn("answered", held)
        self.assertTrue(reply.running(), "held until released")
        self.fake.state({"news": [{"title": "after"}]})
        self.assertEqual(self.fake.release("other"), 1, "only the fault of that name")
        self.assertTrue(reply.running())
        self.assertEqual(self.fake.release("/api/news/published"), 1, "a fault's name is its path by default")
        status, _, body = reply()
        self.assertEqual((status, json.loads(body)), (200, [{"title": "after"}]))
        self.assertIn("answered", self.fake.requests("/api/news/published")[0])
        # A released fault holds nothing more.
        self.assertEqual(self.request("GET", "/health")[0], 200)
        self.assertEqual(self.fake.release(), 0, "nothing left to release")

    def test_a_release_once_lets_one_wait_go_on(self):
        # Every request to the news is held; each release "once" lets one go on, the one held or,
        # when none is, the next. A reply shows the state as it stood when its request went on.
        path = "/api/news/published"
        news = lambda title: self.fake.state({"news": [{"title": title}]})  # noqa: E731
        get = lambda: self.request("GET", path + "?lang=en")  # noqa: E731
        self.fake.set_fault(path, "hold")
        for i, title in enumerate(("first", "second")):
            news("before " + title)
            reply = self.in_background(get)
            self.fake.wait_requests(path, i + 1)
            news(title)
            self.assertEqual(self.fake.release(path, once=True), 1)
            self.assertEqual(json.loads(reply()[2]), [{"title": title}])
        news("let through")
        self.fake.release(path, once=True)
        self.assertEqual(json.loads(get()[2]), [{"title": "let through"}])
        news("before the last")
        reply = self.in_background(get)
        self.fake.wait_requests(path, 4)
        news("last")
        self.fake.release(path)
        self.assertEqual(json.loads(reply()[2]), [{"title": "last"}])
        self.assertEqual(self.request("POST", "/_fake/release", body=b'{"once": 1}')[0], 400)

    def test_a_release_ends_slow_and_stalled_replies_at_once(self):
        cases = [  # kind, options, what the client meets
            ("slow", {}, None),
            ("stall", {"after_bytes": 2}, http.client.IncompleteRead),
        ]
        for kind, options, failure in cases:
            with self.subTest(kind):
                self.fake.reset()
                # Far longer than the client waits: only the release ends them in time.
                self.fake.set_fault("/health", kind, times=1, ms=600_000, **options)
                reply = self.in_background(lambda: self.request("GET", "/health"))
                self.fake.wait_requests("/health")
                self.fake.release()
                if failure:
                    with self.assertRaises(failure):
                        reply()
                else:
                    self.assertEqual(reply()[::2], (200, b'{"ok": true}'))

    def test_the_log_waits_for_the_requests_asked_for(self):
        logged = self.in_background(lambda: self.fake.requests("/health", count=2, wait=600))
        self.request("GET", "/health")
        self.request("GET", "/health?again")
        self.assertEqual([e["target"] for e in logged()], ["/health", "/health?again"])
        # Without them, what there is once the wait is over.
        start = time.monotonic()
        self.assertEqual(len(self.fake.requests("/health", count=3, wait=0.5)), 2)
        self.assertGreaterEqual(time.monotonic() - start, 0.5)
        with self.assertRaises(TimeoutError):
            self.fake.wait_requests("/health", 3, timeout=0.5)
        self.assertEqual(len(self.fake.wait_for_requests("/health", lambda log: log[-1]["query"] == "again")), 2)
        for query in ("count=x", "wait=-1", "wait=nan"):
            with self.subTest(query):
                self.assertEqual(self.request("GET", "/_fake/requests?" + query)[0], 400)

    def test_launcher_packages_answer_ranges_and_a_slow_fault_paces_them(self):
        data = bytes(range(256)) * 48  # 12 KiB
        package = Path(self.seed_dir.name, "package")
        package.write_bytes(data)
        self.fake.state({"launcher_packages": {"p": str(package), "whole": str(package)},
                         "launcher_package_behaviour": {"whole": {"ignore_range": True}}})
        cases = [  # name, Range, status, Content-Range, body
            ("p", None, 200, None, data),
            ("p", "bytes=1000-", 206, f"bytes 1000-12287/{len(data)}", data[1000:]),
            ("p", "bytes=1000-1999", 206, f"bytes 1000-1999/{len(data)}", data[1000:2000]),
            ("p", f"bytes={len(data)}-", 416, f"bytes */{len(data)}", b""),
            ("whole", "bytes=1000-", 200, None, data),
        ]
        for name, wanted, status, content_range, body in cases:
            with self.subTest(name=name, range=wanted):
                reply = self.request("GET", f"/launcher-packages/{name}", headers={"Range": wanted} if wanted else {})
                self.assertEqual((reply[0], reply[1]["Content-Range"], reply[2]), (status, content_range, body))
        # 4 KiB every 250 ms: a link of 16 KiB/s, the streamed file split into such pieces.
        self.fake.set_fault("/launcher-packages/", "slow", chunk_bytes=4096, chunk_ms=250, times=1)
        start = time.monotonic()
        self.assertEqual(self.request("GET", "/launcher-packages/p")[2], data)
        self.assertGreaterEqual(time.monotonic() - start, 0.5)  # two pauses before the last piece

    def test_bad_fault_is_refused(self):
        for spec in ({"path": "health", "kind": "status"}, {"path": "/x", "kind": "explode"},
                     {"path": "/x", "kind": "drop", "after_bytes": -1}, {"path": "/x", "kind": "status", "times": 0},
                     {"path": "/x", "kind": "hold", "name": 1}, {"path": "/x", "kind": "hold", "ms": None}):
            with self.subTest(spec=spec):
                status, _, body = self.request("POST", "/_fake/faults", body=json.dumps(spec))
                self.assertEqual(status, 400)
                self.assertIn("fault", json.loads(body)["error"])
        self.assertEqual(self.fake.faults(), [])

    def test_state_merges_and_resets_to_its_seed(self):
        self.assertEqual(self.fake.state(), {"greeting": "hi"})
        self.assertEqual(self.fake.state({"manifest": {"version": "1.0"}, "greeting": None}),
                         {"manifest": {"version": "1.0"}})
        self.fake.reset()
        self.assertEqual(self.fake.state(), {"greeting": "hi"})
        self.assertEqual(self.request("POST", "/_fake/state", body=b"[1]")[0], 400)

    def test_chat_long_polls_wait_together_until_a_message_is_posted_or_the_hold_ends(self):
        players = range(1, 31)
        self.fake.state({"chat_hold_ms": 20_000, "accounts": {
            f"p{i}": {"password": "x", "reply": {"token": f"t{i}", "player_id": i}} for i in players}})
        answers = {}

        def receive(player):
            answers[player] = self.request("GET", "/api/chat/receive?cursor=0",
                                           headers={"Authorization": f"Bearer t{player}"}, timeout=30)
        threads = [threading.Thread(target=receive, args=(i,)) for i in players]
        for t in threads:
            t.start()
        self.fake.wait_requests("/api/chat/receive", len(players))
        self.assertEqual(answers, {}, "every receive is held")
        posted = [self.fake.chat_message(1000, i, f"to {i}") for i in players]
        for t in threads:
            t.join(REPLY)
        for player, message in zip(players, posted):
            status, _, body = answers[player]
            self.assertEqual((status, json.loads(body)), (200, {"branch": "prod", "messages": [message],
                                                               "cursor": message["message_id"]}))

        self.fake.state({"chat_hold_ms": 50})
        status, _, body = self.request("GET", "/api/chat/receive?cursor=99", headers={"Authorization": "Bearer t1"})
        self.assertEqual(json.loads(body), {"branch": "prod", "messages": [], "cursor": 99})
        status, _, body = self.request("GET", "/api/chat/receive?cursor=0", headers={"Authorization": "Bearer nobody"})
        self.assertEqual((status, json.loads(body)["detail"]["code"]), (401, "unauthorized"))


if __name__ == "__main__":
    unittest.main()
