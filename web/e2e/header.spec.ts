import { afterEach, describe, expect, it } from 'vitest';
import { notificationSettings, upToDate } from './harness/defaults';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';
import { pushItem } from './harness/players';

// Each test walks many steps through the page; on a busy machine one round trip takes a second.
const STEPS_TIMEOUT_MS = 60_000;

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const session = { player_id: 7, nickname: 'Ann', branch: 'prod', expires_at: 2_000_000_000 };

const button = (name: string) => app.page.getByRole('button', { name, exact: true });
const toast = () => app.page.locator('.message-toast__text');
const bell = () => button('Notifications');
const panel = () => app.page.getByRole('dialog', { name: 'Notifications' });
const badge = () => bell().locator('.count-badge');

describe('header', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('refresh checks status, news and the launcher; it is disabled and spins while the check runs', async () => {
    app = await openLauncher({ answers: { check_for_update: [{ ok: upToDate() }, { hold: true }] } });
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await expect(button('Check for updates').isEnabled()).resolves.toBe(true);
    await expect(button('Check for updates').getAttribute('title')).resolves.toBe('Check for updates');
    await button('Check for updates').click();
    await app.waitForHeld('check_for_update');
    expect(await app.count('fetch_news')).toBe(2);
    expect(await app.count('check_launcher_update')).toBe(2);
    await expect(button('Check for updates').isDisabled()).resolves.toBe(true);
    await expect(button('Check for updates').locator('svg.animate-spin').count()).resolves.toBe(1);
    await app.resolve('check_for_update', upToDate());
    await app.page.waitForFunction(() => !document.querySelector('button[aria-label="Check for updates"]')!.matches(':disabled'));
  });

  it('the chat button shows where chat is allowed and opens the panel with its telemetry; the footer shows the version', async () => {
    app = await openLauncher();
    await button('Messages').click();
    await app.page.waitForFunction(() =>
      (window as any).__fake.calls.some((c: any) => c.cmd === 'track_launcher_event' && c.args.eventName === 'chat_open'),
    );
    await expect(app.page.locator('.launcher-footer').textContent()).resolves.toBe('Launcher v0.5.13');
    await app.close();

    app = await openLauncher({ answers: { get_branch: { ok: 'public_test' }, 'plugin:app|version': { err: 'refused' } } });
    await app.page.locator('.branch-switch__warning').waitFor();
    await expect(button('Messages').count()).resolves.toBe(0);
    await expect(app.page.locator('.account-signin, .account-toggle').count()).resolves.toBe(0);
    await expect(app.page.locator('.launcher-footer').textContent()).resolves.toBe('Launcher v?');
  });
});

describe('notification bell', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('lists items in order with category colours and ages; opening acknowledges the newest once and hides the badge', async () => {
    app = await openLauncher({
      answers: {
        get_player_session: { ok: session },
        refresh_push_feed: { ok: [pushItem(3, 'friend_request', 59), pushItem(7, 'auction_sold', 0.5), pushItem(5, 'mystery', 60 * 24)] },
        get_notification_settings: { ok: { ...notificationSettings, last_acked_push_id: 4 } },
        ack_push_seen: { ok: null },
      },
    });
    await badge().waitFor();
    await expect(badge().textContent()).resolves.toBe('2');
    await expect(bell().getAttribute('aria-expanded')).resolves.toBe('false');
    await bell().click();
    await expect(bell().getAttribute('aria-expanded')).resolves.toBe('true');
    const rows = await panel()
      .locator('.bell-item')
      .evaluateAll((els) =>
        els.map((el) => [
          el.querySelector('.bell-item__title')!.textContent,
          el.querySelector('.bell-item__age')!.textContent,
          getComputedStyle(el.querySelector('.bell-item__dot')!).backgroundColor,
        ]),
      );
    expect(rows).toEqual([
      ['Alert 7', 'now', 'rgb(255, 108, 45)'],
      ['Alert 5', '1d', 'rgb(132, 74, 203)'],
      ['Alert 3', '59m', 'rgb(205, 100, 250)'],
    ]);
    await badge().waitFor({ state: 'detached' });
    expect((await app.calls('ack_push_seen')).map((c) => c.args)).toEqual([{ id: 7 }]);

    // Closed and opened again with nothing new: nothing is sent.
    await bell().click();
    await panel().waitFor({ state: 'detached' });
    await bell().click();
    await panel().waitFor();
    expect(await app.count('ack_push_seen')).toBe(1);

    // A pushed item shows at once in the open panel and in the badge once closed.
    await app.emit('notifications-updated', [pushItem(9, 'news', 0)]);
    await panel().locator('.bell-item', { hasText: 'Alert 9' }).waitFor();
    await app.page.keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
    await expect(badge().textContent()).resolves.toBe('1');
  });

  it('clears up to the newest item and stays open on the empty state; a refused clear shows its text and reloads', async () => {
    app = await openLauncher({
      answers: {
        get_player_session: { ok: session },
        refresh_push_feed: [{ ok: [pushItem(9, null, 1), pushItem(8, null, 2)] }, { ok: [pushItem(4, null, 1)] }],
        clear_push_notifications: [{ ok: null }, { err: 'I/O error: Read-only file system' }],
      },
    });
    await bell().click();
    await panel().locator('.bell-item').nth(1).waitFor();
    await button('Clear notifications').dblclick();
    await panel().getByText("You're all caught up").waitFor();
    await panel().getByText('Game news and event alerts will show up here.').waitFor();
    await expect(button('Clear notifications').count()).resolves.toBe(0);
    expect((await app.calls('clear_push_notifications')).map((c) => c.args)).toEqual([{ id: 9 }]);

    await app.emit('notifications-updated', [pushItem(4, null, 1)]);
    await button('Clear notifications').click();
    await expect(toast().textContent()).resolves.toBe('I/O error: Read-only file system');
    await panel().locator('.bell-item', { hasText: 'Alert 4' }).waitFor();
    expect(await app.count('get_notification_settings')).toBe(2); // at start, and to read the cursor back
  });

  it('invites a signed-out player on Live to sign in, but never on Public Test; a press outside closes it', async () => {
    app = await openLauncher();
    await bell().click();
    const invite = panel().getByRole('button', { name: /Sign in to get alerts for your character/ });
    await expect(invite.textContent()).resolves.toBe(
      'Sign in to get alerts for your character — auction sales, friend messages.Sign in',
    );
    await invite.click();
    await panel().waitFor({ state: 'detached' });
    await app.page.getByRole('dialog', { name: 'Sign in' }).waitFor();
    await app.page.keyboard.press('Escape');
    await app.close();

    app = await openLauncher({ answers: { get_branch: { ok: 'public_test' } } });
    await app.page.locator('.branch-switch__warning').waitFor();
    await bell().click();
    await panel().getByText("You're all caught up").waitFor();
    await expect(panel().locator('.bell-panel__invite').count()).resolves.toBe(0);
    await app.page.mouse.click(20, 600);
    await panel().waitFor({ state: 'detached' });
  });

  it('shows titles and bodies as text, never as markup', async () => {
    const markup = '<img src="/brand/LogoFull.png" onload="window.__ran = 1"><b>bold</b>';
    app = await openLauncher({ answers: { refresh_push_feed: { ok: [pushItem(1, null, 1, markup, markup)] } } });
    await bell().click();
    await expect(panel().locator('.bell-item__title').textContent()).resolves.toBe(markup);
    await expect(panel().locator('.bell-item__body').textContent()).resolves.toBe(markup);
    await expect(panel().locator('img, b').count()).resolves.toBe(0);
    await expect(app.page.evaluate(() => (window as any).__ran)).resolves.toBeUndefined();
  });
});

describe('branch switch', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('switches to Public Test with both segments held while it runs, then shows the warning', async () => {
    app = await openLauncher({ answers: { set_branch: { hold: true }, get_branch: [{ ok: 'prod' }, { ok: 'public_test' }] } });
    const live = app.page.locator('.branch-segment[data-branch=prod]');
    const publicTest = app.page.locator('.branch-segment[data-branch=public_test]');
    await expect(app.page.getByRole('radiogroup', { name: 'Game channel' }).count()).resolves.toBe(1);
    await expect(live.getAttribute('aria-checked')).resolves.toBe('true');
    await expect(live.isDisabled()).resolves.toBe(true);
    await publicTest.dblclick();
    await app.waitForHeld('set_branch');
    await expect(publicTest.isDisabled()).resolves.toBe(true);
    await expect(live.isDisabled()).resolves.toBe(true);
    await app.resolve('set_branch', null);
    await expect(toast().textContent()).resolves.toBe('Switched to Public Test branch');
    await app.page.locator('.branch-segment.is-active[data-branch=public_test]').waitFor();
    await expect(app.page.locator('.branch-switch__warning').textContent()).resolves.toBe(
      'Public Test may be unstable. It uses a copy of Live server data. All changes and progress are temporary and will not carry over to Live server.',
    );
    expect((await app.calls('set_branch')).map((c) => c.args)).toEqual([{ branch: 'public_test' }]);
    await expect(live.isEnabled()).resolves.toBe(true);
  });

  it('shows a refused switch as its text; on an internal branch neither segment is marked', async () => {
    app = await openLauncher({ answers: { get_branch: { ok: 'dev' }, is_dev_mode_unlocked: { ok: true }, set_branch: { err: 'I/O error: disk full' } } });
    await app.page.waitForFunction(() => document.querySelectorAll('.branch-segment[aria-checked=false]').length === 2);
    await expect(app.page.locator('.branch-segment:disabled').count()).resolves.toBe(0);
    await expect(app.page.locator('.branch-switch__warning').count()).resolves.toBe(0);
    await app.page.locator('.branch-segment[data-branch=prod]').click();
    await expect(toast().textContent()).resolves.toBe('I/O error: disk full');
    await expect(app.page.locator('.branch-segment[data-branch=prod]').getAttribute('aria-checked')).resolves.toBe('false');
  });
});
