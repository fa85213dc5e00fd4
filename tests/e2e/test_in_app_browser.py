"""The in-app browser and the news in the real window, through WebKitWebDriver: an outside page in
the in-app browser's frame reaches no command and cannot move the launcher off its page, and the
news from the services shows with its bodies cleaned. Needs a display, a session bus and
WebKitWebDriver (make test provides them)."""
import json
import os
import sys
import unittest

from launcher import (ENTER, START, TAB, WEBDRIVER_ARGS, WEBDRIVER_LAUNCHER, Home, WebDriver, drives_the_page,
                      service_bases, wait_for)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake-services"))
from fakesvc import FakeServices  # noqa: E402

APP_PAGE = "brimvale://app/index.html"
FRAME = ".in-app-browser__frame"
# A news item whose body holds what a cleaned body must lose.
NEWS = {
    "id": 7, "title": "Forge night", "published": True, "sort_order": 1, "image_id": None,
    "created_at": "2025-03-07T10:00:00Z", "updated_at": "2025-03-07T10:00:00Z",
    "image_path": None,
    "content_html": '<p onclick="x()">Hammers up. <a href="javascript:document.title=1">script</a>'
                    ' <a href="/outside/away.html">away</a> <a href="https://wiki.brimvale.invalid/">wiki</a>'
                    '<img src="/media/none.png" onerror="document.title=2"></p>',
}


@drives_the_page
class InAppBrowserInTheRealWindow(unittest.TestCase):
    def setUp(self):
        self.fake = FakeServices().start()
        self.addCleanup(self.fake.stop)
        # The news the page asks for as it mounts.
        self.fake.state({"news": [NEWS]})
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.home.write_settings(first_run_prompted=True)
        env = {**self.home.env, **service_bases(self.fake.base_url)}
        # Links for the desktop's browser land in a file instead.
        tools = os.path.join(self.home.root, "bin")
        os.makedirs(tools)
        self.opened_path = os.path.join(tools, "opened")
        with open(os.path.join(tools, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf \'%s\\n\' "$@" >> "$(dirname "$0")/opened"\n')
        os.chmod(os.path.join(tools, "xdg-open"), 0o700)
        env["PATH"] = tools + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        self.driver = WebDriver(env)
        self.addCleanup(self.driver.quit)
        self.driver.start(WEBDRIVER_LAUNCHER, WEBDRIVER_ARGS)
        self.driver.wait_find(".header-bar", timeout=START)  # the page is up

    def command(self, name, args=None):
        """Sends a command from the launcher's own page: ["ok", result] or ["refused", text]."""
        return self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__BRIMVALE_IPC__.invoke(arguments[0], arguments[1]).then((r) => done(['ok', r]), (e) => done(['refused', String(e)]));",
            name, args or {})

    def opened(self):
        try:
            with open(self.opened_path) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def stored_branch(self):
        try:
            with open(self.home.settings_path) as f:
                return json.load(f).get("branch", "prod")
        except FileNotFoundError:
            return "prod"

    def test_an_outside_page_in_the_frame_reaches_no_command_and_cannot_move_the_launcher(self):
        d = self.driver
        # The player opens the wiki from its tile: the in-app browser frames it.
        d.click(d.wait_find(".ecosystem__tile[data-tile=wiki]"))
        frame = d.wait_find(".in-app-browser__frame")
        self.assertEqual(d.execute(f"return document.querySelector('{FRAME}').getAttribute('sandbox');"),
                         "allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox")
        # The wiki's address is a deployment host; the same frame is pointed at a loopback site.
        d.execute(f"document.querySelector('{FRAME}').src = arguments[0];", self.fake.url("/outside/attack.html"))

        d.switch_to_frame(frame)
        done = wait_for(lambda: d.execute("const r = document.getElementById('results');"
                                          "return r && r.textContent !== 'running' ? window.results : null;"))
        # A person's click on a link to the top page: the one navigation a frame could otherwise make.
        d.click(d.find("#escape"))
        # Then one on a link the frame may follow: a navigation or a window that got out was asked
        # for before this one's request.
        d.click(d.find("#stay"))
        d.switch_to_parent()
        self.assertTrue(done, "the outside page loads in the frame and runs to its end")
        for name in ("ownBridge", "parentBridge", "topBridge", "messageHandler", "parentDocument"):
            self.assertTrue(done[name].startswith("refused"), f"{name}: {done[name]}")
        self.assertIn(done["newWindow"], ("reached: false", "refused: SecurityError"))

        self.assertTrue(wait_for(lambda: self.fake.requests("/outside/stay")), "the frame followed its own link")
        self.assertEqual(self.fake.requests("/outside/away") + self.fake.requests("/outside/popup"), [])
        self.assertEqual(self.opened(), [])
        self.assertEqual(d.cmd("GET", "/url"), APP_PAGE)
        self.assertTrue(d.execute("return !!document.querySelector('.in-app-browser');"), "the overlay stays open")
        self.assertEqual(self.command("get_branch"), ["ok", "prod"])
        self.assertEqual(self.stored_branch(), "prod")

        d.click(d.find(".in-app-browser__back"))
        self.assertTrue(wait_for(lambda: not d.execute("return !!document.querySelector('.in-app-browser');")))

    def test_news_from_the_services_shows_cleaned_and_its_links_never_move_the_page(self):
        d = self.driver
        answer = self.command("fetch_news", {"lang": "en"})
        if answer == ["refused", "Command fetch_news not found"]:
            self.skipTest("the launcher has no news back end yet")
        self.assertEqual(answer[0], "ok", answer)
        card = ".news-card:not(.news-card--skeleton)"
        d.wait_find(card)
        d.execute("document.querySelector(arguments[0]).focus();", card)
        d.press(ENTER)
        body = d.wait_find(".news-modal__body a")
        self.assertTrue(body)
        self.assertEqual(d.execute("""
            const body = document.querySelector('.news-modal__body');
            return [...body.querySelectorAll('*')].flatMap((el) =>
                [...el.attributes].map((a) => el.localName + ' ' + a.name + '=' + a.value));"""),
            ["a href=" + self.fake.url("/outside/away.html"), "a href=https://wiki.brimvale.invalid/",
             "img src=" + self.fake.url("/media/none.png"), "img loading=lazy", "img decoding=async"])
        for link in ("script", "away"):
            d.click_css(f".news-modal__body a:nth-of-type({('script', 'away', 'wiki').index(link) + 1})")
        # The script link leads nowhere; the page's own link goes to the desktop's browser.
        self.assertEqual(wait_for(self.opened), [self.fake.url("/outside/away.html")])
        self.assertEqual(self.fake.requests("/outside/away"), [])
        self.assertEqual(d.cmd("GET", "/url"), APP_PAGE)
        self.assertEqual(d.cmd("GET", "/title"), "Brimvale Launcher")
        d.click_css(".news-modal__body a:nth-of-type(3)")
        d.wait_find(FRAME)
        self.assertEqual(d.execute(f"return document.querySelector('{FRAME}').getAttribute('src');"),
                         "https://wiki.brimvale.invalid/wiki/")

        # Only the browser takes the keyboard, its frame included; closing gives the card its focus back.
        where = ("const el = document.activeElement;"
                 "return !el || el === document.body ? 'document' : el.closest('.in-app-browser') ? 'browser' : 'behind';")
        stops = []
        for _ in range(8):
            d.press(TAB)
            stops.append(d.execute(where))
        self.assertNotIn("behind", stops)
        self.assertGreaterEqual(stops.count("browser"), 4, stops)
        d.click_css(".in-app-browser__back")
        self.assertTrue(wait_for(lambda: d.execute("return document.activeElement === document.querySelector(arguments[0]);", card)))


if __name__ == "__main__":
    unittest.main()
