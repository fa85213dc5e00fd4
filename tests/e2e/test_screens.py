"""The real launcher's main screen under Xvfb, photographed the way a player sees it: the window at
its initial size and at its minimum size, against the fake services, and at its minimum size in
Chinese and in Russian, with the language list open. The pictures go to $BRIMVALE_SCREENSHOTS (make
test points it into the build folder) for people to look at; the test checks that the window paints
the page with its artwork, and that no shown character of those languages is drawn as the
missing-glyph box and Russian headings load the Cyrillic display face. The launcher is its test
build under WebDriver, which lets the test see when the page is still before it is photographed."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from launcher import (START, WEBDRIVER_ARGS, WEBDRIVER_LAUNCHER, Home, WebDriver, drives_the_page, service_bases,
                      wait_for, wait_window)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake-services"))
from fakesvc import FakeServices  # noqa: E402

# The page alone (gradients, panels, text) paints a few hundred colours; with the play card's
# picture in place the window holds many thousands.
ARTWORK_COLOURS = 4000
# The same behind the settings drawer's backdrop.
DIMMED_COLOURS = 1500
# The page is still: its faces are loaded and every animation or transition that ends has ended
# (the endless ones, a spinner or the hero's slow pan, never do).
STILL = """
const done = arguments[arguments.length - 1];
document.fonts.ready.then(() => done(document.getAnimations().filter((a) => a.playState === 'running'
    && a.effect && a.effect.getComputedTiming().endTime !== Infinity).length === 0));
"""


def capture(wid, path):
    """Photographs the window's content as X holds it; answers (width, height, colours)."""
    if subprocess.run(["import", "-window", wid, path], capture_output=True).returncode != 0:
        return None
    info = subprocess.run(["identify", "-format", "%w %h %k", path], capture_output=True, text=True).stdout.split()
    return tuple(int(v) for v in info) if len(info) == 3 else None


@drives_the_page
@unittest.skipUnless(shutil.which("xdotool") and shutil.which("import"), "needs xdotool and imagemagick")
class ScreenCase(unittest.TestCase):
    """A fresh home and the fake services, the launcher's test build driven through WebDriver (the
    test sees when the page is still); pictures of the window as it settles."""

    def setUp(self):
        self.out = os.environ.get("BRIMVALE_SCREENSHOTS") or tempfile.mkdtemp(prefix="brimvale-screens-")
        os.makedirs(self.out, exist_ok=True)
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.home.write_settings(first_run_prompted=True)
        self.services = FakeServices().start()
        self.addCleanup(self.services.stop)

    def start(self):
        """The launcher, its window's X id once it shows."""
        self.d = WebDriver({**self.home.env, **service_bases(self.services.base_url)})
        self.addCleanup(self.d.quit)
        self.d.start(WEBDRIVER_LAUNCHER, WEBDRIVER_ARGS)
        return wait_window("viewable", self.d)

    def settle(self, wid, name, width, height, colours=ARTWORK_COLOURS):
        """Captures until the window has its size and its artwork (WebKit paints the large
        pictures a while after the page shows) and the page is still, then once more for the
        saved picture. Under an open drawer's backdrop the picture shows fewer `colours`."""
        path = os.path.join(self.out, f"{name}.png")

        def painted():
            shot = capture(wid, path)
            return shot if shot and shot[:2] == (width, height) and shot[2] >= colours else None

        self.assertIsNotNone(wait_for(painted, START, interval=2.0),
                             f"{name}: the window never showed the artwork at {width}x{height} "
                             f"(last capture {capture(wid, path)})")
        self.assertTrue(wait_for(lambda: self.d.execute_async(STILL)), f"{name}: the page never came to rest")
        final = capture(wid, path)
        self.assertEqual(final[:2], (width, height))
        self.assertGreaterEqual(final[2], colours)
        return path


class MainScreenPictures(ScreenCase):
    def test_main_screen_with_its_artwork_at_the_initial_and_minimum_sizes(self):
        """Both sizes, in the language the page starts in."""
        wid = self.start()
        self.settle(wid, "main-1120x900", 1120, 900)
        subprocess.run(["xdotool", "windowsize", wid, "960", "600"], check=True)
        self.settle(wid, "main-960x600", 960, 600)
        self.assertEqual(self.d.describe(), "the launcher runs", self.d.output())


# The shown characters that WebKit draws as the missing-glyph box: each is drawn alone on a canvas in
# its element's face and compared with code points that no font maps, once the face is loaded for it.
BOXED_CHARACTERS = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const seen = new Map();
  const skip = /[\p{Z}\p{Cc}\p{Cf}\p{M}]/u;
  for (const el of document.body.querySelectorAll('*')) {
    const s = getComputedStyle(el);
    if (!el.getClientRects().length || s.visibility !== 'visible') continue;
    for (const node of el.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
      const font = `${s.fontStyle} ${s.fontWeight} 40px ${s.fontFamily}`;
      const chars = seen.get(font) || new Set();
      for (const c of node.textContent) if (!skip.test(c)) chars.add(c);
      seen.set(font, chars);
    }
  }
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 72;
  const g = canvas.getContext('2d');
  const draw = (font, c) => {
    g.clearRect(0, 0, 72, 72);
    g.font = font;
    g.fillText(c, 8, 52);
    return [g.measureText(c).width, g.getImageData(0, 0, 72, 72).data];
  };
  const same = (a, b) => a[0] === b[0] && a[1].every((v, i) => v === b[1][i]);
  const boxed = [];
  let probe = null;
  for (const [font, chars] of seen) {
    await document.fonts.load(font, [...chars].join(''));
    const boxes = ['\u0378', '\u0380'].map((c) => draw(font, c));
    for (const c of chars) if (boxes.some((box) => same(draw(font, c), box))) boxed.push(`${c} in ${font.split(',')[0]}`);
    if (probe === null) probe = same(draw(font, '\u0379'), boxes[0]) && !same(draw(font, 'A'), boxes[0]);
  }
  return { boxed, probe };
})().then(done, (e) => done({ error: String(e) }));
"""

# The news heading in each language, shown once the page has switched to it.
LANGUAGES = {"zh": "最新资讯", "ru": "Последние новости"}


class ScreensInTheirScripts(ScreenCase):
    def test_chinese_and_russian_at_the_minimum_size_with_the_language_list(self):
        self.home.reduce_motion()  # the drawer stands in place at once
        wid = self.start()
        d = self.d
        subprocess.run(["xdotool", "windowsize", wid, "960", "600"], check=True)

        for code, heading in LANGUAGES.items():
            d.execute("localStorage.setItem('brimvale_locale_override', arguments[0]);", code)
            d.cmd("POST", "/refresh", {})
            self.assertTrue(wait_for(lambda: d.text_of(".news-feed__heading") == heading),
                            f"{code}: the page did not switch ({d.text_of('.news-feed__heading')!r})")
            self.settle(wid, f"main-{code}-960x600", 960, 600)
            found = d.execute_async(BOXED_CHARACTERS)
            self.assertEqual(found, {"boxed": [], "probe": True}, code)

            d.click_css(".header-bar__controls > button:last-child")
            # The alert switches come in above the language row once the back end has answered:
            # a click aimed at the row before then lands on whatever moved under it.
            self.assertTrue(wait_for(lambda: d.execute(
                "const d = document.querySelector('.settings-drawer.is-open');"
                "return !!d && Math.abs(d.getBoundingClientRect().right - innerWidth) < 1"
                " && !!d.querySelector('[role=switch]');")), f"{code}: the drawer did not settle")
            d.click_css(".language-picker__row")
            self.assertTrue(wait_for(lambda: d.execute("return !!document.querySelector('.language-picker__list');")))
            d.execute("document.querySelector('.language-picker__option.is-selected').scrollIntoView({block: 'center'});")
            self.settle(wid, f"languages-{code}-960x600", 960, 600, colours=DIMMED_COLOURS)
            found = d.execute_async(BOXED_CHARACTERS)
            self.assertEqual(found, {"boxed": [], "probe": True}, f"{code}, the language list")
            if code == "ru":
                faces = d.execute_async("const done = arguments[arguments.length - 1];"
                                        "document.fonts.ready.then(() => done([...document.fonts]"
                                        ".filter((f) => f.status === 'loaded').map((f) => f.family.replace(/\"/g, ''))));")
                self.assertIn("Bitter", faces, "the Cyrillic display face was not loaded for the Russian headings")


if __name__ == "__main__":
    unittest.main()
