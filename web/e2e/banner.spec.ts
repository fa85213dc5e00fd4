import { afterEach, describe, expect, it } from 'vitest';
import { installed, upToDate } from './harness/defaults';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const banner = () => app.page.getByRole('alert');
const kindIs = (kind: string) => app.page.locator(`[role=alert][data-kind=${kind}]`).waitFor();

describe('error banner state', () => {
  it.each([
    ['branch token rejected: server returned 401', 'branch_unauthorized', 'Branch token rejected. Please update the launcher.'],
    ['branch not configured on the server', 'branch_not_configured', 'This branch is not configured on the server yet.'],
    ['HTTP error: connection refused', 'network_status', "Couldn't reach the Brimvale servers. Showing cached data."],
  ])('a network_error "%s" raises %s with the whole message as detail', async (message, kind, text) => {
    app = await openLauncher({
      answers: { check_for_update: { ok: { kind: 'network_error', message, installed: installed('1.4.0') } } },
    });
    await kindIs(kind);
    await expect(banner().textContent()).resolves.toBe(`Connection problem${text}· ${message}Retry`);
    // still playable offline
    await app.page.locator('.play-card__line-text', { hasText: 'Offline · 1.4.0' }).waitFor();
    await expect(app.page.getByRole('button', { name: 'Play' }).isEnabled()).resolves.toBe(true);
  });

  it('retry checks again, is disabled while it runs, and a good answer removes the banner', async () => {
    app = await openLauncher({
      answers: { check_for_update: [{ err: 'HTTP error: timed out' }, { hold: true }] },
    });
    await kindIs('network_status');
    await app.page.getByRole('button', { name: 'Retry' }).click();
    await app.waitForHeld('check_for_update');
    await expect(app.page.getByRole('button', { name: 'Retry' }).isDisabled()).resolves.toBe(true);
    await app.resolve('check_for_update', upToDate());
    await banner().waitFor({ state: 'detached' });
  });

  it('news failures raise the news banner only until news has loaded once; status answers leave it', async () => {
    app = await openLauncher({
      answers: {
        check_for_update: [{ ok: { kind: 'network_error', message: 'branch token rejected: server returned 401', installed: null } }, { hold: true }],
        fetch_news: [{ hold: true }],
      },
    });
    await kindIs('branch_unauthorized');
    await app.reject('fetch_news', 'HTTP error: 502');
    await kindIs('network_news'); // the first news failure replaces a branch banner
    await expect(banner().textContent()).resolves.toContain("Couldn't load the news feed.· HTTP error: 502");

    // a status check answering another kind leaves the news banner
    await app.page.getByRole('button', { name: 'Retry' }).click(); // the news banner retries the news
    await app.waitForHeld('fetch_news');
    await app.resolve('fetch_news', []);
    await banner().waitFor({ state: 'detached' });

    // once news has loaded, later news failures show nothing
    await app.setAnswer('fetch_news', { err: 'HTTP error: 503' });
    await app.setAnswer('check_for_update', { ok: upToDate() });
    await app.advance(60_000);
    await app.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await app.waitForCall('fetch_news', 3);
    await app.page.locator('.play-card__line-text', { hasText: 'Installed 1.4.2' }).waitFor();
    await expect(banner().count()).resolves.toBe(0);
  });

  it('shows no detail part for an empty error text, and dismisses while a retry runs', async () => {
    app = await openLauncher({
      answers: { check_for_update: [{ ok: { kind: 'network_error', message: '', installed: null } }, { hold: true }] },
    });
    await kindIs('network_status');
    await expect(banner().textContent()).resolves.toBe("Connection problemCouldn't reach the Brimvale servers. Showing cached data.Retry");
    const retry = app.page.getByRole('button', { name: 'Retry' });
    await retry.click();
    await app.waitForHeld('check_for_update');
    await expect(retry.isDisabled()).resolves.toBe(true);
    await expect(retry.locator('svg').getAttribute('class')).resolves.toContain('animate-spin');
    await app.page.getByRole('button', { name: 'Dismiss' }).click();
    await banner().waitFor({ state: 'detached' });
  });

  it('dismiss clears the banner', async () => {
    app = await openLauncher({ answers: { check_for_update: { err: 'HTTP error: 500' } } });
    await kindIs('network_status');
    await app.page.getByRole('button', { name: 'Dismiss' }).click();
    await banner().waitFor({ state: 'detached' });
  });
});
