import { afterEach, describe, expect, it } from 'vitest';
import { DOCUMENT, expectFocusAt } from './harness/focus';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';
import { API, WIKI, article, serveOutsideSites } from './harness/news';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const cards = () => app.page.locator('.news-card:not(.news-card--skeleton)');
const reader = () => app.page.locator('.news-modal');
const withNews = (items: unknown[], more: Parameters<typeof openLauncher>[0] = {}) =>
  openLauncher({ ...more, answers: { fetch_news: { ok: items }, ...more.answers } });

describe('news feed', () => {
  it('shows placeholders until the first load settles, then the empty state, and never the placeholders again', async () => {
    app = await openLauncher({ answers: { fetch_news: { hold: true } } });
    const grid = app.page.locator('[aria-busy=true]');
    await grid.waitFor();
    await expect(grid.getAttribute('aria-live')).resolves.toBe('polite');
    await expect(grid.locator('.news-card--skeleton.animate-pulse').count()).resolves.toBe(3);
    await app.resolve('fetch_news', []);
    await app.page.getByText('Quiet on the front line').waitFor();
    await expect(app.page.locator('.news-feed__empty').textContent()).resolves.toBe('Quiet on the front lineNo dispatches yet.');
    await expect(app.page.locator('.news-feed__empty-crystal').getAttribute('src')).resolves.toBe('/brand/Brimvale-Crystal.png');
    await expect(app.page.getByText('Latest News').count()).resolves.toBe(1);

    // A refresh that is still running does not bring the placeholders back.
    await app.setAnswer('fetch_news', { hold: true });
    await app.advance(60_000);
    await app.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await app.waitForHeld('fetch_news');
    await expect(app.page.locator('.news-card--skeleton').count()).resolves.toBe(0);
  });

  it.each([
    [4, true],
    [3, false],
    [1, false],
  ])('%i items: three cards at most, a toggle only past three', async (count, toggle) => {
    app = await withNews(Array.from({ length: count }, (_, i) => article(i + 1)));
    await cards().first().waitFor();
    await expect(cards().count()).resolves.toBe(Math.min(count, 3));
    const more = app.page.getByRole('button', { name: 'See more' });
    await expect(more.count()).resolves.toBe(toggle ? 1 : 0);
    if (!toggle) return;
    await expect(more.getAttribute('aria-expanded')).resolves.toBe('false');
    await more.click();
    const less = app.page.getByRole('button', { name: 'Show less' });
    await expect(less.getAttribute('aria-expanded')).resolves.toBe('true');
    await expect(cards().count()).resolves.toBe(4);
    // three in the first row, the fourth under the first
    const boxes = await cards().evaluateAll((els) => els.map((el) => el.getBoundingClientRect()).map((r) => [Math.round(r.x), Math.round(r.y)]));
    expect(boxes[0][1]).toBe(boxes[2][1]);
    expect(boxes[3]).toEqual([boxes[0][0], expect.any(Number)]);
    expect(boxes[3][1]).toBeGreaterThan(boxes[0][1]);
    await less.click();
    await expect(cards().count()).resolves.toBe(3);
  });

  it('puts one card per row below 640 px of width and three from 640 px', async () => {
    app = await withNews([article(1), article(2), article(3)]);
    await cards().first().waitFor();
    const columns = () => cards().evaluateAll((els) => new Set(els.map((el) => Math.round(el.getBoundingClientRect().x))).size);
    await app.page.setViewportSize({ width: 639, height: 900 });
    await expect(columns()).resolves.toBe(1);
    await app.page.setViewportSize({ width: 640, height: 900 });
    await expect(columns()).resolves.toBe(3);
  });

  it('cards show the picture or the crystal, the date in the web view locale and a one-line summary', async () => {
    const { image_path: _, ...withoutImage } = article(2);
    app = await withNews(
      [
        article(1, { image_path: `${API}/media/Forest_PvP.png`, content_html: '<p>First &amp;lt;paragraph</p>\n<p>Second</p>' }),
        withoutImage,
        article(3, { image_path: '', created_at: 'next week' }),
      ],
      { storage: { brimvale_locale_override: 'fr' } },
    );
    await cards().first().waitFor();
    const card = (i: number) => cards().nth(i);
    await expect(card(0).locator('.news-card__image').getAttribute('src')).resolves.toBe(`${API}/media/Forest_PvP.png`);
    await expect(card(0).locator('.news-card__image').getAttribute('loading')).resolves.toBe('lazy');
    await expect(card(0).locator('.news-card__summary').textContent()).resolves.toBe('First &lt;paragraph Second');
    // The page speaks French; dates follow the web view's own (English) locale.
    expect((await app.calls('fetch_news'))[0].args).toEqual({ lang: 'fr' });
    await expect(card(0).locator('.news-card__date').textContent()).resolves.toBe('Mar 7');
    for (const i of [1, 2]) {
      await expect(card(i).locator('.news-card__image').count()).resolves.toBe(0);
      await expect(card(i).locator('.news-card__crystal').count()).resolves.toBe(1);
    }
    await expect(card(2).locator('.news-card__date').textContent()).resolves.toBe('');

    await card(0).click();
    await expect(reader().locator('.news-modal__date').textContent()).resolves.toBe('March 7, 2025');
    await expect(reader().locator('.news-modal__image').getAttribute('src')).resolves.toBe(`${API}/media/Forest_PvP.png`);
    await app.page.keyboard.press('Escape');
    await card(2).click();
    await expect(reader().locator('.news-modal__date').textContent()).resolves.toBe('next week');
    await expect(reader().locator('.news-modal__image').count()).resolves.toBe(0);
  });
});

describe('news reader', () => {
  it('opens from the keyboard and closes on Escape, giving the page its scrolling back and the card its focus', async () => {
    app = await withNews([article(1, { title: 'Forge night' })]);
    const card = cards().first();
    await expect(card.getAttribute('aria-haspopup')).resolves.toBe('dialog');
    await card.focus();
    const overflow = () => app.page.evaluate(() => document.body.style.overflow);
    const before = await overflow();
    for (const key of ['Enter', ' ']) {
      await app.page.keyboard.press(key);
      await reader().waitFor();
      await expect(app.page.getByRole('dialog', { name: 'Forge night' }).getAttribute('aria-modal')).resolves.toBe('true');
      await expect(overflow()).resolves.toBe('hidden');
      // The focus is not moved into the reader, and the card behind it can no longer hold it.
      await expectFocusAt(app.page, '.news-modal', DOCUMENT);
      await app.page.keyboard.press('Escape');
      await reader().waitFor({ state: 'detached' });
      await expect(overflow()).resolves.toBe(before);
      await expect(card.evaluate((el) => el === document.activeElement)).resolves.toBe(true);
    }
  });

  it('closes on the overlay and its button, but not on a click inside', async () => {
    app = await withNews([article(1)]);
    await cards().first().click();
    await app.page.locator('.news-modal__body').click();
    await app.page.locator('.news-modal__title').click();
    await expect(reader().count()).resolves.toBe(1);
    await reader().click({ position: { x: 5, y: 5 } }); // the dark overlay
    await reader().waitFor({ state: 'detached' });
    await cards().first().click();
    await reader().getByRole('button', { name: 'Close' }).click();
    await reader().waitFor({ state: 'detached' });
  });

  it('keeps the article it was opened with when a refresh changes the list', async () => {
    app = await withNews([article(1, { title: 'Old title' }), article(2)]);
    await cards().first().click();
    await app.setAnswer('fetch_news', { ok: [article(2), article(3)] });
    await app.advance(60_000);
    await app.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await app.page.locator('.news-card', { hasText: 'Dispatch 3' }).waitFor();
    await expect(reader().locator('h2').textContent()).resolves.toBe('Old title');
    await expect(reader().locator('.news-modal__body').textContent()).resolves.toBe('Body of dispatch 1.');
  });

  const LINKS = [
    `<p>Plain text with <a href="${WIKI}">the wiki</a>.</p>`,
    '<p><a href="https://forum.example.org/t/1"><strong>forum</strong></a></p>',
    '<p><a href="mailto:help@brimvale.invalid">mail</a></p>',
    '<p><a href="javascript:alert(1)">script</a> <a href="http://[::1">broken</a></p>',
    '<p><a href="#faq">faq</a> <a href=" /armory/season-4 ">armory</a></p>',
  ].join('');
  const link = (name: string) => reader().getByText(name, { exact: true });
  const openArticle = async () => {
    await cards().first().click();
    await reader().waitFor();
  };

  it('sends web and mail links to the default browser, leaves others alone, and never navigates the page', async () => {
    app = await withNews([article(1, { content_html: LINKS })]);
    await openArticle();
    await reader().getByText('Plain text with').click();
    for (const name of ['forum', 'mail', 'faq', 'script', 'broken']) await link(name).click();
    expect((await app.calls('plugin:shell|open')).map((c) => c.args)).toEqual([
      { path: 'https://forum.example.org/t/1' },
      { path: 'mailto:help@brimvale.invalid' },
      { path: 'https://services.brimvale.invalid/#faq' },
    ]);
    await expect(reader().count()).resolves.toBe(1);
    expect(app.page.url()).toMatch(/\/index\.html$/);
  });

  it.each([
    ['the wiki', 'Wiki', `${WIKI}/wiki/`],
    ['armory', 'Armory', 'https://services.brimvale.invalid/armory/season-4'],
  ])('closes and opens the in-app browser for %s', async (name, title, url) => {
    app = await withNews([article(1, { content_html: LINKS })]);
    await serveOutsideSites(app.context);
    await openArticle();
    await link(name).click();
    await reader().waitFor({ state: 'detached' });
    const browser = app.page.getByRole('dialog', { name: title });
    await expect(browser.locator('iframe').getAttribute('src')).resolves.toBe(url);
    await expect(app.calls('plugin:shell|open')).resolves.toEqual([]);
    expect(app.page.url()).toMatch(/\/index\.html$/);
  });
});
