import { afterEach, describe, expect, it } from 'vitest';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';
import { ARMORY, WEB_APP, WIKI, article, serveOutsideSites } from './harness/news';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const tile = (name: string) => app.page.locator('.ecosystem').getByRole('button', { name });
const browser = () => app.page.locator('.in-app-browser');
const opened = async () => (await app.calls('plugin:shell|open')).map((c) => c.args.path);

// An outside page that tries every way out of its frame, then reports what happened.
const ATTACK = `<!doctype html><title>attack</title><body><p id="state">running</p><script>
const results = {};
const attempt = async (name, fn) => {
  try { results[name] = 'reached: ' + JSON.stringify(await fn()); } catch (e) { results[name] = 'refused: ' + e.name; }
};
(async () => {
  await attempt('ownGlobal', () => window.__BRIMVALE_IPC__.invoke('set_branch', { branch: 'dev' }));
  await attempt('parentGlobal', () => parent.__BRIMVALE_IPC__.invoke('set_branch', { branch: 'dev' }));
  await attempt('topDocument', () => top.document.title);
  await attempt('topLocation', () => { top.location.href = '${WIKI}/away'; return 'asked'; });
  document.getElementById('state').textContent = JSON.stringify(results);
})();
</script>`;

describe('ecosystem tiles', () => {
  it('show the three sites with their hosts, each marked as leading elsewhere', async () => {
    app = await openLauncher();
    const section = app.page.getByRole('region', { name: 'Explore Brimvale' });
    await expect(section.locator('.ecosystem__heading').textContent()).resolves.toBe('Explore Brimvale');
    await expect(section.locator('.ecosystem__tile').evaluateAll((els) => els.map((el) => el.textContent))).resolves.toEqual([
      'Brimvale Appapp.brimvale.invalid',
      'Wikiwiki.brimvale.invalid',
      'Armoryarmory.brimvale.invalid',
    ]);
    await expect(section.locator('.ecosystem__external').count()).resolves.toBe(3);
    await tile('Brimvale App').click();
    await app.waitForCall('plugin:shell|open');
    expect(await opened()).toEqual([`${WEB_APP}/`]);
    await expect(browser().count()).resolves.toBe(0);
  });

  it.each([
    ['Wiki', `${WIKI}/wiki/`],
    ['Armory', `${ARMORY}/armory/`],
  ])('%s opens in the launcher, in a frame that may not navigate the page', async (name, url) => {
    app = await openLauncher();
    await serveOutsideSites(app.context);
    await tile(name).click();
    const frame = browser().locator('iframe');
    await expect(frame.getAttribute('src')).resolves.toBe(url);
    await expect(frame.getAttribute('title')).resolves.toBe(name);
    await expect(frame.getAttribute('sandbox')).resolves.toBe('allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox');
    await expect(frame.getAttribute('referrerpolicy')).resolves.toBe('no-referrer-when-downgrade');
    await expect(browser().locator('.in-app-browser__title').textContent()).resolves.toBe(name);
    await expect(browser().locator('.in-app-browser__url').textContent()).resolves.toBe(url);
    await app.page.frameLocator('iframe').locator('h1').waitFor();
    await browser().getByRole('button', { name: 'Close' }).click();
    await browser().waitFor({ state: 'detached' });
    expect(await opened()).toEqual([]);
  });
});

describe('in-app browser', () => {
  it('back leaves it, open externally keeps it', async () => {
    app = await openLauncher();
    await tile('Wiki').click();
    const outside = browser().getByRole('button', { name: 'Open externally' });
    await expect(outside.getAttribute('title')).resolves.toBe('Open externally');
    await outside.click();
    await app.waitForCall('plugin:shell|open');
    expect(await opened()).toEqual([`${WIKI}/wiki/`]);
    await expect(browser().count()).resolves.toBe(1);
    await browser().getByRole('button', { name: 'Back' }).click();
    await browser().waitFor({ state: 'detached' });
  });

  it('covers the reader it was opened from', async () => {
    app = await openLauncher({ answers: { fetch_news: { ok: [article(1, { content_html: `<a href="${ARMORY}/armory/x">gear</a>` })] } } });
    await app.page.locator('.news-card').click();
    await expect(app.page.locator('.news-modal').evaluate((el) => getComputedStyle(el).zIndex)).resolves.toBe('40');
    await app.page.locator('.news-modal').getByText('gear').click();
    await expect(app.page.locator('.news-modal').count()).resolves.toBe(0);
    await expect(browser().evaluate((el) => getComputedStyle(el).zIndex)).resolves.toBe('50');
    await expect(browser().locator('iframe').getAttribute('src')).resolves.toBe(`${ARMORY}/armory/x`);
  });

  it('a framed site reaches neither the bridge nor the launcher page, and cannot navigate it', async () => {
    app = await openLauncher();
    const asked = await serveOutsideSites(app.context, { [`${WIKI}/wiki/`]: ATTACK });
    await tile('Wiki').click();
    const state = app.page.frameLocator('iframe').locator('#state');
    await state.filter({ hasNotText: 'running' }).waitFor();
    expect(JSON.parse((await state.textContent())!)).toEqual({
      ownGlobal: 'refused: TypeError',
      parentGlobal: 'refused: SecurityError',
      topDocument: 'refused: SecurityError',
      topLocation: 'refused: SecurityError',
    });
    await app.advance(1_000);
    expect(app.page.url()).toMatch(/\/index\.html$/);
    expect(asked.filter((u) => !u.endsWith('/wiki/'))).toEqual([]);
    expect(await app.count('set_branch')).toBe(0);
    await expect(browser().count()).resolves.toBe(1);
  });
});
