import { afterEach, describe, expect, it } from 'vitest';
import { NOW, chatAnswers } from './harness/chat';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const server = () => app.page.locator('.play-card__server');
const focus = () => app.page.evaluate(() => window.dispatchEvent(new Event('focus')));
const hide = (hidden: boolean) =>
  app.page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

describe('page timers', () => {
  it('polls the server status every 45 s, restarts on a branch change and ignores an answer about another branch', async () => {
    app = await openLauncher({
      answers: {
        get_branch: { hold: true },
        check_server_status: { hold: true },
      },
    });
    await app.waitForHeld('check_server_status');
    await app.resolve('get_branch', 'public_test');
    await app.waitForCall('check_server_status', 2); // the branch change restarts the poll at once
    await app.resolve('check_server_status', { online: true, branch: 'prod', host: 'h', player_count: 5, stale: false }); // voided
    await app.resolve('check_server_status', { online: true, branch: 'prod', host: 'h', player_count: 5, stale: false }); // other branch
    await app.advance(50);
    await expect(server().textContent()).resolves.toContain('Checking…');

    await app.advance(44_900);
    expect(await app.count('check_server_status')).toBe(2);
    await app.advance(100);
    await app.waitForCall('check_server_status', 3);
    await app.resolve('check_server_status', { online: false, branch: 'public_test', host: 'h', player_count: 9, stale: false });
    await app.page.locator('.play-card__server', { hasText: 'Servers offline' }).waitFor();
    await expect(server().textContent()).resolves.not.toContain('in game');
  });

  it('refreshes on return only a minute after the last refresh, never during a game, and automatically only while visible', async () => {
    app = await openLauncher();
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    const refreshes = () => app.count('check_launcher_update');

    await focus(); // within a minute of start-up
    await app.advance(59_999);
    await focus();
    expect(await refreshes()).toBe(1);
    await app.advance(1);
    await focus();
    await app.waitForCall('check_launcher_update', 2);
    expect(await app.count('check_for_update')).toBe(2);
    expect(await app.count('fetch_news')).toBe(2);

    // hidden: the ten-minute refresh does nothing
    await hide(true);
    await app.advance(600_000);
    expect(await refreshes()).toBe(2);
    // visible again: the return refresh runs (more than a minute has passed), then the ten-minute one
    await hide(false);
    await app.waitForCall('check_launcher_update', 3);
    await app.advance(600_000);
    await app.waitForCall('check_launcher_update', 4);

    // while the game runs nothing refreshes
    await app.page.getByRole('button', { name: 'Play' }).click();
    await app.advance(3_500);
    await app.page.getByRole('button', { name: 'Running' }).waitFor();
    await app.advance(600_000);
    await focus();
    expect(await refreshes()).toBe(4);
  });

  it('polls the friends list every 30 s only while the page is seen, and makes up a missed poll at once on showing', async () => {
    app = await openLauncher({ time: NOW, answers: chatAnswers() });
    await app.waitForCall('chat_social');
    await app.advance(30_000);
    await app.waitForCall('chat_social', 2);

    // hidden for less than a poll: showing again asks nothing
    await hide(true);
    await app.advance(20_000);
    await hide(false);
    await app.advance(9_000);
    expect(await app.count('chat_social')).toBe(2);

    // hidden through three polls: none is sent, and one is sent as soon as the page shows
    await hide(true);
    await app.advance(90_000);
    expect(await app.count('chat_social')).toBe(2);
    await hide(false);
    await app.waitForCall('chat_social', 3);
    await app.advance(0);
    expect(await app.count('chat_social')).toBe(3);
    // then the poll goes on
    await app.advance(30_000);
    await app.waitForCall('chat_social', 4);
  });
});
