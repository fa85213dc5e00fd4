// Pictures of the news, the reader and the in-app browser at the main window's first size and its
// smallest, for a person to look at (see Launcher.screenshot). At each size the screen fits the
// window's width, and the news can be scrolled into view.
import { afterEach, describe, expect, it } from 'vitest';
import { openLauncher, useBrowser, windowSizes, type Launcher } from './harness/launcher';
import { serveOutsideSites } from './harness/news';
import { sampleNews } from './harness/sample-news';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

describe.each(windowSizes)('screens at the $name size', (viewport) => {
  // Screenshots of blurred overlays are drawn in software here: this one takes its time.
  it('news feed, reader and in-app browser', { timeout: 120_000 }, async () => {
    app = await openLauncher({ answers: { fetch_news: { ok: sampleNews } }, viewport });
    await serveOutsideSites(app.context);
    const page = app.page;
    const shot = (what: string) => app.screenshot(`${what}-${viewport.width}x${viewport.height}`);
    const fitsWidth = () => page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);

    const more = page.getByRole('button', { name: 'See more' });
    await more.scrollIntoViewIfNeeded();
    await page.evaluate(() => document.fonts.ready);
    expect(await more.boundingBox().then((b) => b && b.y + b.height <= viewport.height)).toBe(true);
    await shot('news-feed');
    expect(await fitsWidth()).toBe(true);

    await page.getByRole('button', { name: /Season 4/ }).click();
    const reader = page.getByRole('dialog');
    await shot('news-reader');
    await reader.locator('table').scrollIntoViewIfNeeded();
    await shot('news-reader-body');
    expect(await fitsWidth()).toBe(true);

    await reader.getByRole('link', { name: 'wiki' }).click();
    await page.frameLocator('iframe').locator('h1').waitFor();
    await shot('in-app-browser');
    expect(await fitsWidth()).toBe(true);
  });
});
