"""Server status and launcher telemetry through the headless host against the fake services,
which also answer on the game servers' fixed addresses."""
import json
import unittest

from accounts_support import (BRANCH_TOKEN_HEADER, DEV_BRANCH_TOKEN, RELEASE_GAME_HOST, TEST_BRANCH_TOKEN,
                              TEST_GAME_HOST, VERSION, AccountsCase, header)

GAME_SERVERS = {"prod": f"{RELEASE_GAME_HOST}:8080", "public_test": f"{TEST_GAME_HOST}:8380",
                "test": f"{TEST_GAME_HOST}:8180", "dev": f"{TEST_GAME_HOST}:8080"}


def stats(branch, **over):
    return {"online": True, "branch": branch, "host": "gs.example:8080", "player_count": 42, "stale": False, **over}


class ServerStatusTest(AccountsCase):
    # Every game server's fixed address, in this one test class only, so nothing else binds them.
    also_listen = tuple(sorted(set(GAME_SERVERS.values())))

    def status(self, h):
        return h.ok("check_server_status", timeout=30)

    def probe_answer(self, branch, online):
        return {"online": online, "branch": branch, "host": GAME_SERVERS[branch], "player_count": None, "stale": False}

    def test_stats_answer_as_received_and_carry_the_token_only_on_developer_branches(self):
        with self.host() as h:
            for branch, token in [("prod", None), ("test", TEST_BRANCH_TOKEN), ("dev", DEV_BRANCH_TOKEN)]:
                with self.subTest(branch):
                    self.fake.reset()
                    reply = stats("someother", player_count=None) if branch == "dev" else stats(branch)
                    if branch == "test":
                        del reply["player_count"]
                    self.fake.state({"launcher_stats": {branch: reply}})
                    if branch != "prod":
                        self.unlock_dev(h, branch)
                    self.assertEqual(self.status(h), {**reply, "player_count": reply.get("player_count")})
                    [sent] = self.fake.requests("/api/launcher-stats")
                    self.assertEqual(sent["target"], f"/api/launcher-stats?branch={branch}")
                    self.assertEqual(header(sent, BRANCH_TOKEN_HEADER), token)
                    self.assertEqual(self.fake.requests("/version"), [])

    def test_the_probe_decides_when_the_stats_do_not(self):
        bad_replies = [
            ("no stats for the branch", None, None),
            ("503", dict(kind="status", status=503, body=stats("prod")), None),
            ("no stale flag", None, {k: v for k, v in stats("prod").items() if k != "stale"}),
            ("online as a string", None, stats("prod", online="yes")),
            ("negative count", None, stats("prod", player_count=-1)),
            ("broken JSON", dict(kind="badjson"), None),
        ]
        with self.host(BRIMVALE_NEWS_API_BASE=self.fake.base_url + "///") as h:
            for name, fault, reply in bad_replies:
                with self.subTest(name):
                    self.fake.reset()
                    if fault:
                        self.fake.set_fault("/api/launcher-stats", **fault)
                    if reply:
                        self.fake.state({"launcher_stats": {"prod": reply}})
                    self.assertEqual(self.status(h), self.probe_answer("prod", True))
                    self.assertEqual(self.fake.requests("/api/launcher-stats")[0]["target"],
                                     "/api/launcher-stats?branch=prod")
                    [probe] = self.fake.requests("/version")
                    self.assertEqual(header(probe, "Host"), GAME_SERVERS["prod"])
            h.wait_log(f"[brimvale][INFO] check_server_status: branch=prod host={GAME_SERVERS['prod']} online=true")

    def test_the_probe_alone_on_public_test_and_offline_answers(self):
        with self.host() as h:
            h.ok("set_branch", {"branch": "public_test"})
            for name, fault, online in [("up", None, True), ("204", dict(kind="status", status=204), True),
                                        ("404", dict(kind="status", status=404), False),
                                        ("silent", dict(kind="close"), False)]:
                with self.subTest(name):
                    self.fake.reset()
                    if fault:
                        self.fake.set_fault("/version", **fault)
                    self.assertEqual(self.status(h), self.probe_answer("public_test", online))
                    self.assertEqual(self.fake.requests("/api/launcher-stats"), [])
                    [probe] = self.fake.requests("/version")
                    self.assertEqual((header(probe, "Host"), probe["target"]), (GAME_SERVERS["public_test"], "/version"))
                    self.assertIsNone(header(probe, BRANCH_TOKEN_HEADER))

    def test_locked_developer_mode_and_an_empty_base_fall_back_to_prod_and_the_probe(self):
        with self.host(BRIMVALE_NEWS_API_BASE="") as h:
            self.unlock_dev(h, "dev")
            h.ok("lock_dev_mode")
            self.assertEqual(self.status(h), self.probe_answer("prod", True))
        self.assertEqual(self.fake.requests("/api/launcher-stats"), [])

    def test_the_branch_token_is_never_redirected_elsewhere(self):
        other = self.fake.base_url.replace("127.0.0.1", "localhost")
        with self.host() as h:
            self.unlock_dev(h, "test")
            self.fake.state({"launcher_stats": {"test": stats("test")}})
            self.fake.set_fault("/api/launcher-stats", "status", status=307, times=1,
                                headers=[["Location", other + "/api/launcher-stats?branch=test"]])
            self.assertEqual(self.status(h), self.probe_answer("test", True))
        self.assertEqual(len(self.fake.requests("/api/launcher-stats")), 1)


class TelemetryTest(AccountsCase):
    def events(self):
        return [json.loads(r["body"]) for r in self.fake.requests("/api/launcher-telemetry")]

    def test_events_carry_the_ids_the_counter_and_no_credentials(self):
        password, _ = self.account("ann", 7)
        with self.host() as h:
            self.assertIsNone(h.ok("track_launcher_event", {"eventName": "open"}))
            h.ok("player_login", {"email": "ann", "password": password})
            self.assertIsNone(h.ok("track_launcher_event", {"eventName": "sign_in"}))
            with open(h.settings_path()) as f:
                install_id = json.load(f)["telemetry_install_id"]
        self.assertRegex(install_id, r"^[0-9a-f]{32}$")
        first, second = self.events()
        session_id = first["session_id"]
        self.assertRegex(session_id, r"^[0-9a-f]{32}$")
        self.assertEqual(list(first), sorted(first))
        self.assertEqual({k: v for k, v in first.items() if k != "occurred_at_ms"}, {
            "app_version": VERSION, "branch": "prod", "event_name": "open", "event_uid": f"launcher:{session_id}:2",
            "install_id": install_id, "platform": "macos-universal", "player_id": None, "session_id": session_id})
        self.assertIsInstance(first["occurred_at_ms"], int)
        self.assertEqual((second["event_uid"], second["player_id"]), (f"launcher:{session_id}:3", 7))
        for sent in self.fake.requests("/api/launcher-telemetry"):
            self.assertEqual((sent["method"], sent["target"]), ("POST", "/api/launcher-telemetry"))
            self.assertEqual(header(sent, "Content-Type"), "application/json")
            self.assertIsNone(header(sent, "Authorization"))
            self.assertIsNone(header(sent, BRANCH_TOKEN_HEADER))
            self.assertNotIn(" ", sent["body"])

        # The next run: same install, a new run id, numbers from 1.
        with self.host(BRIMVALE_NEWS_API_BASE=self.fake.base_url + "/") as h:
            self.unlock_dev(h, "dev")  # signed in on prod only: nobody on dev
            h.ok("track_launcher_event", {"eventName": "play_click"})
        third = self.events()[2]
        self.assertEqual((third["install_id"], third["event_uid"][-2:], third["branch"], third["player_id"]),
                         (install_id, ":1", "dev", None))
        self.assertNotEqual(third["session_id"], session_id)

    def test_refusals_and_failures(self):
        url = self.fake.base_url + "/api/launcher-telemetry"
        with self.host() as h:
            for name in ["Open", "bogus", "", "update_success "]:
                self.assertEqual(h.err("track_launcher_event", {"eventName": name}),
                                 "unsupported launcher telemetry event")
            self.assertEqual(self.fake.requests("/api/launcher-telemetry"), [])
            with open(h.settings_path()) as f:
                self.assertIsNone(json.load(f)["telemetry_install_id"])

            for status in (200, 204):
                self.fake.set_fault("/api/launcher-telemetry", "status", status=status, times=1)
                self.assertIsNone(h.ok("track_launcher_event", {"eventName": "chat_open"}))
            for status, reason in ((404, "Not Found"), (500, "Internal Server Error")):
                self.fake.set_fault("/api/launcher-telemetry", "status", status=status, times=1)
                self.assertEqual(h.err("track_launcher_event", {"eventName": "update_success"}),
                                 f"HTTP status {status} {reason} for {url}")
            # Held until the class's stand-in stops (or the next test's reset): the limit is the host's.
            self.fake.set_fault("/api/launcher-telemetry", "hold", times=1)
            self.assertTrue(h.err("track_launcher_event", {"eventName": "open"}).startswith("request timed out"))

    def test_nothing_is_sent_on_public_test(self):
        with self.host() as h:
            h.ok("set_branch", {"branch": "public_test"})
            with open(h.settings_path()) as f:
                before = f.read()
            self.assertIsNone(h.ok("track_launcher_event", {"eventName": "open"}))
            with open(h.settings_path()) as f:
                self.assertEqual(f.read(), before)
        self.assertEqual(self.fake.requests("/api/launcher-telemetry"), [])


if __name__ == "__main__":
    unittest.main()
