"""The news feed through the headless host against the fake services: the language rules, the
address, the retries and their spacing, the failures that are final, and the links made absolute."""
import base64
import json
import os
import shutil
import sys
import tempfile
import unittest
from urllib.parse import quote

from ipc import IpcHost
from loopback_site import LoopbackSite, log_file_text

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake-services"))
from fakesvc import FakeServices  # noqa: E402


def article(id, content_html="<p>Hello</p>", image_path=None, **extra):
    return {"id": id, "title": f"Article {id}", "content_html": content_html, "image_path": image_path,
            "image_id": None, "published": True, "sort_order": id, "created_at": "2025-03-07T10:00:00Z",
            "updated_at": "2025-03-07T10:00:00Z", **extra}


class NewsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeServices(start_timeout=60).start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        self.fake.reset()

    def host(self, base=None, **env):
        # A system language that is not English, in a locale whose decimal point is a comma.
        full = {"BRIMVALE_NEWS_API_BASE": self.fake.base_url if base is None else base, "LANG": "pt_BR.UTF-8",
                "LC_ALL": "de_DE.UTF-8", **env}
        return IpcHost(env=full)

    def sent(self):
        return [r["target"] for r in self.fake.requests("/")]

    def test_the_language_is_the_pages_else_the_systems(self):
        self.fake.state({"news": {"de": [article(1)], "*": []}})
        cases = [
            ({"lang": "de"}, "lang=de", 1),
            ({"lang": "tl"}, "lang=tl", 0),      # sent unchanged, unlike the push feed
            ({"lang": ""}, "lang=", 0),
            ({"lang": "a b&c=d"}, "lang=a+b%26c%3Dd", 0),
            ({"lang": "a b&c~é*"}, "lang=a+b%26c%7E%C3%A9*", 0),  # form-encoded: "~" escaped, "*" kept
            ({"lang": "pt-BR"}, "lang=pt-BR", 0),
            ({"lang": None}, "lang=de", 1),      # the system's (LC_ALL), never the page's choice
            ({}, "lang=de", 1),
        ]
        with self.host(LANG="pt_BR.UTF-8") as h:
            h.ok("set_active_locale", {"lang": "fr"})
            for args, query, count in cases:
                with self.subTest(args=args):
                    self.fake.reset()
                    self.fake.state({"news": {"de": [article(1)], "*": []}})
                    self.assertEqual(len(h.ok("fetch_news", args)), count)
                    self.assertEqual(self.sent(), ["/api/news/published?" + query])
                    self.assertEqual(self.fake.requests("/")[0]["headers"][0][0].lower(), "host")
                    self.assertFalse([n for n, _ in self.fake.requests("/")[0]["headers"]
                                      if n.lower() in ("authorization", "x-brimvale-branch-token")])

    def test_links_and_images_on_the_site_are_made_absolute(self):
        body = ('<img src="/a.png"><a href=\'/x\'>x</a><img src = "/b.png"><IMG SRC="/c.png">'
                '<img srcset="/d.png"><img src=/e.png><div data-src="/f.png"></div><a href="//cdn/g">g</a>'
                '<a href="https://h.example/i">i</a><a href="j/k">j</a><a href="/q\'uote">q</a>'
                '<p>ü→ ✓</p><img src="/open')
        self.fake.state({"news": [article(1, body, "/img/a.png"), article(2, "", "img/a.png"),
                                  article(3, "", "//cdn/img/a.png"), article(4, "")]})
        base = self.fake.base_url
        with self.host(base=base + "//") as h:
            items = h.ok("fetch_news", {"lang": "en"})
        self.assertEqual(self.sent(), ["///api/news/published?lang=en"])  # the base is joined untrimmed
        self.assertEqual(items[0]["content_html"],
                         f'<img src="{base}/a.png"><a href=\'{base}/x\'>x</a><img src = "/b.png"><IMG SRC="/c.png">'
                         f'<img srcset="/d.png"><img src=/e.png><div data-src="{base}/f.png"></div><a href="//cdn/g">g</a>'
                         f'<a href="https://h.example/i">i</a><a href="j/k">j</a><a href="{base}/q\'uote">q</a>'
                         f'<p>ü→ ✓</p><img src="{base}/open')
        self.assertEqual([i["image_path"] for i in items], [base + "/img/a.png", "img/a.png", "//cdn/img/a.png", None])
        # Every key of the record, in its order, the undeclared ones dropped.
        self.assertEqual(list(items[3]), ["id", "title", "content_html", "image_path", "image_id", "published",
                                          "sort_order", "created_at", "updated_at"])

    def test_credentials_in_the_base_reach_neither_the_links_nor_the_log(self):
        # The news service stands on a site that answers every path: a password holding a raw "/"
        # or "?" sends its rest as the path or the query.
        secret = "Nw5" + os.urandom(6).hex()
        body = ('<img src="/images/a.png"><a href="/news/1">more</a><a href=\'/x?y=1\'>x</a>'
                '<a href="//cdn/z">z</a>')
        site = LoopbackSite(json.dumps([article(1, body, "/images/banner.png")]).encode(), "application/json")
        self.addCleanup(site.close)
        origin = f"127.0.0.1:{site.port}"
        user, password = "n3ws@user ü", f"p/ss?w#rd:{secret}%"
        written = f"{quote(user, safe='')}:{quote(password, safe='')}"
        cases = [
            # (name, base, the links' prefix (None: the address is refused), user, password, what the
            #  site receives that shows curl sent them)
            ("percent-encoded", f"http://{written}@{origin}", f"http://{origin}", user, password,
             ("authorization", "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode())),
            ("percent-encoded, a path and trailing slashes", f"http://{written}@{origin}/site//",
             f"http://{origin}/site", user, password, ("target", "/site///api/news/published?lang=en")),
            ("a user name alone", f"http://{quote(user, safe='')}@{origin}", f"http://{origin}", user, "",
             ("authorization", "Basic " + base64.b64encode(f"{user}:".encode()).decode())),
            # curl reads the user name as the host and the password's start as its port.
            ("a raw '/' in the password", f"http://localhost:{site.port}/{secret}@{origin}", f"http://{origin}",
             "localhost", f"{site.port}/{secret}", ("target", f"/{secret}@{origin}/api/news/published?lang=en")),
            ("a raw '?' in the password", f"http://localhost:{site.port}?{secret}@{origin}", f"http://{origin}",
             "localhost", f"{site.port}?{secret}", ("target", f"/?{secret}@{origin}/api/news/published&lang=en")),
            ("a raw '#' in the password", f"http://localhost:{site.port}#{secret}@{origin}", f"http://{origin}",
             "localhost", f"{site.port}#{secret}", ("target", "/?lang=en")),
            # Refused by curl: the port it would read is not a number.
            ("a raw '/' in a password curl refuses", f"http://n3ws:pa/{secret}@{origin}", None, "n3ws",
             f"pa/{secret}", None),
        ]
        for name, base, prefix, case_user, case_password, sent in cases:
            with self.subTest(name):
                home = tempfile.mkdtemp(prefix="brimvale-news-")
                self.addCleanup(shutil.rmtree, home, ignore_errors=True)
                before = len(site.requests())
                with IpcHost(env={"BRIMVALE_NEWS_API_BASE": base}, home=home) as h:
                    answer = h.call("fetch_news", {"lang": "en"})
                basic = base64.b64encode(f"{case_user}:{case_password}".encode()).decode()
                forms = {case_user, case_password, quote(case_user, safe=""), quote(case_password, safe=""), basic,
                         secret} - {""}
                outputs = {"an answer or event": "\n".join(h.stdout_lines) + json.dumps(answer, ensure_ascii=False),
                           "standard error": "\n".join(h.stderr_lines), "the log file": log_file_text(home)}
                self.assertIn("fetch_news: invoked", outputs["the log file"])
                for where, text in outputs.items():
                    for form in forms:
                        self.assertEqual([line for line in text.splitlines() if form in line], [],
                                         f"{form!r} reached {where}")
                if prefix is None:
                    self.assertFalse(answer["ok"], answer)
                    self.assertTrue(answer["error"].startswith("URL build error: "), answer)
                    self.assertEqual(site.requests()[before:], [])
                else:
                    self.assertTrue(answer["ok"], answer)
                    [item] = answer["value"]
                    self.assertEqual(item["image_path"], f"{prefix}/images/banner.png")
                    self.assertEqual(item["content_html"],
                                     f'<img src="{prefix}/images/a.png"><a href="{prefix}/news/1">more</a>'
                                     f'<a href=\'{prefix}/x?y=1\'>x</a><a href="//cdn/z">z</a>')
                    [request] = site.requests()[before:]
                    key, value = sent
                    got = request["target"] if key == "target" else request["headers"].get(key)
                    self.assertEqual(got, value, "curl sent the credentials as it does")

    def test_sends_that_get_no_reply_are_tried_three_times_800_ms_apart(self):
        self.fake.state({"news": [article(1)]})
        for failures, answer in ((2, "ok"), (3, "error")):
            with self.subTest(failures=failures), self.host() as h:
                self.fake.reset()
                self.fake.state({"news": [article(1)]})
                self.fake.set_fault("/api/news/published", "close", times=failures)
                a = h.call("fetch_news", {"lang": "en"})
                log = [r for r in self.fake.requests("/api/news/published")]
                self.assertEqual(len(log), 3)
                for earlier, later in zip(log, log[1:]):
                    self.assertGreaterEqual(later["time"] - earlier["time"], 0.8)
                h.wait_log("fetch_published: transient send error (attempt 1): no reply from server")
                h.wait_log("fetch_published: transient send error (attempt 2): no reply from server")
                if answer == "ok":
                    self.assertEqual([i["id"] for i in a["value"]], [1])
                else:
                    self.assertTrue(a["error"].startswith("HTTP error: no reply from server"), a)
                    h.wait_log("[brimvale::news][WARN] fetch_published: network error: no reply from server")
                    h.wait_log("[brimvale][WARN] fetch_news: failed: HTTP error: no reply from server")
                    self.assertNotIn("(attempt 3)", "\n".join(h.stderr_lines))

    def test_a_reply_that_fails_is_final(self):
        url = self.fake.base_url + "/api/news/published?lang=en"
        broken = [article(1), {k: v for k, v in article(2).items() if k != "published"}]
        cases = [
            ({"kind": "status", "status": 404}, f"HTTP error: HTTP status 404 Not Found for {url}"),
            ({"kind": "status", "status": 500}, f"HTTP error: HTTP status 500 Internal Server Error for {url}"),
            ({"kind": "badjson"}, "HTTP error: error decoding response body: "),
            ({"kind": "status", "status": 200, "body": broken},
             "HTTP error: error decoding response body: missing field `published`"),
            ({"kind": "status", "status": 200, "body": {"items": []}},
             "HTTP error: error decoding response body: invalid type: an object, expected an array"),
            ({"kind": "drop", "after_bytes": 10}, "HTTP error: reply body broken off"),
        ]
        with self.host() as h:
            for fault, error in cases:
                with self.subTest(fault=fault):
                    self.fake.reset()
                    self.fake.state({"news": [article(1)]})
                    self.fake.set_fault("/api/news/published", **fault)
                    self.assertTrue(h.err("fetch_news", {"lang": "en"}).startswith(error))
                    self.assertEqual(len(self.fake.requests("/api/news/published")), 1)

    def test_an_empty_base_fails_before_any_request_and_an_empty_list_is_an_answer(self):
        with self.host(base="") as h:
            self.assertTrue(h.err("fetch_news", {"lang": "en"}).startswith("URL build error: "))
        self.assertEqual(self.sent(), [])
        with self.host() as h:
            self.assertEqual(h.ok("fetch_news", {"lang": "en"}), [])
            h.wait_log("fetch_published: returned 0 items (lang=en, ")

    def test_fifty_long_articles_pass_and_an_oversized_reply_is_refused(self):
        long_body = "<p>" + "Forge night " * 5000 + "<img src=\"/m.png\"></p>"
        self.fake.state({"news": [article(i, long_body) for i in range(50)]})
        with self.host() as h:
            items = h.ok("fetch_news", {"lang": "en"})
            self.assertEqual(len(items), 50)
            self.assertTrue(items[49]["content_html"].endswith(f'<img src="{self.fake.base_url}/m.png"></p>'))
            self.fake.state({"news": [article(i, long_body) for i in range(80)]})
            self.assertTrue(h.err("fetch_news", {"lang": "en"}).startswith("HTTP error: reply body too large"))

    def test_control_characters_from_outside_stay_inside_one_log_line(self):
        with self.host() as h:
            h.ok("fetch_news", {"lang": "en\n[2099-01-01][00:00:00][brimvale][WARN] forged\x1b[31m"})
            h.wait_log("fetch_news: invoked (lang=en\\n[2099-01-01][00:00:00][brimvale][WARN] forged\\x1b[31m)")
            self.assertFalse([line for line in h.stderr_lines if line.startswith("[2099")])


if __name__ == "__main__":
    unittest.main()
