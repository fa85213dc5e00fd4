import { afterEach, describe, expect, it } from 'vitest';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const STARTUP_COMMANDS = [
  'track_launcher_event',
  'is_dev_mode_available',
  'is_dev_mode_unlocked',
  'get_branch',
  'check_for_update',
  'check_launcher_update',
  'check_server_status',
  'fetch_news',
  'set_active_locale',
  'refresh_push_feed',
  'get_playtime_stats',
  'get_notification_settings',
  'get_player_session',
  'list_player_accounts',
  'get_platform',
  'set_unread_badge',
];

describe('start-up', () => {
  it('sends each start-up request once, with its arguments, and shows the main screen', async () => {
    app = await openLauncher({ answers: { get_player_session: { ok: { player_id: 7, nickname: 'Ann', branch: 'prod', expires_at: 1 } } } });
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await app.waitForCall('refresh_player_profiles');
    const calls = await app.calls();
    const counts = new Map<string, number>();
    for (const c of calls) counts.set(c.cmd, (counts.get(c.cmd) ?? 0) + 1);
    for (const cmd of STARTUP_COMMANDS) expect(counts.get(cmd), cmd).toBe(1);
    // The footer and the settings drawer each ask for the version line once.
    const expected = (cmd: string) => (cmd === 'plugin:app|version' ? 2 : 1);
    for (const [cmd, n] of counts) if (cmd !== 'plugin:event|listen') expect(n, cmd).toBe(expected(cmd));

    const args = (cmd: string) => calls.find((c) => c.cmd === cmd)!.args;
    expect(args('track_launcher_event')).toEqual({ eventName: 'open' });
    expect(args('fetch_news')).toEqual({ lang: 'en' });
    expect(args('set_active_locale')).toEqual({ lang: 'en' });
    expect(args('refresh_push_feed')).toEqual({ lang: 'en' });
    expect(args('get_branch')).toEqual({});
    expect(args('set_unread_badge')).toEqual({ count: 0 });

    const listened = calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event);
    expect(listened.sort()).toEqual(
      ['chat-notification-open', 'game-exited', 'launcher-update-progress', 'notifications-updated', 'playtime-updated', 'update-progress'].sort(),
    );
    for (const c of calls.filter((c) => c.cmd === 'plugin:event|listen')) {
      expect(c.args.target).toEqual({ kind: 'Any' });
      expect(typeof c.args.handler).toBe('number');
    }

    await expect(app.page.locator('.play-card__line').textContent()).resolves.toBe('Installed 1.4.2 · macOS Universal');
    await expect(app.page.locator('.play-card__server').textContent()).resolves.toBe('Servers online·12 in game');
  });

  it('gives up on each start-up request at its own time limit', async () => {
    app = await openLauncher({
      answers: {
        check_for_update: { hold: true },
        check_launcher_update: { hold: true },
        check_server_status: { hold: true },
        fetch_news: { hold: true },
        refresh_push_feed: { hold: true },
      },
    });
    await app.waitForHeld('fetch_news');
    const line = app.page.locator('.play-card__line-text');
    await expect(line.textContent()).resolves.toBe('Checking for updates');

    await app.advance(9_999);
    await expect(app.page.locator('.play-card__server').textContent()).resolves.toContain('Checking…');
    await app.advance(1);
    await app.page.locator('.play-card__server', { hasText: 'Servers offline' }).waitFor();

    await app.advance(10_000); // 20 s: the news gives up; no status banner yet
    const banner = app.page.getByRole('alert');
    await banner.waitFor();
    await expect(banner.getAttribute('data-kind')).resolves.toBe('network_news');
    await expect(banner.textContent()).resolves.toContain('News refresh timed out');
    await expect(line.textContent()).resolves.toBe('Checking for updates');

    await app.advance(5_000); // 25 s: the status check gives up and takes the banner
    await app.page.locator('[role=alert][data-kind=network_status]').waitFor();
    await expect(banner.textContent()).resolves.toContain('Status check timed out');
    await expect(line.textContent()).resolves.toBe('Launcher ready');

    // Late answers are dropped: the timed-out check does not come back.
    await app.resolve('check_for_update', { kind: 'up_to_date', installed_version: '9.9.9', installed_path: '', checked_at: '', manifest: null });
    await app.advance(100);
    await expect(line.textContent()).resolves.toBe('Launcher ready');
  });

  it('carries on when the shell refuses to resize the window, and asks only once', async () => {
    app = await openLauncher();
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await app.advance(100);
    await app.waitForCall('plugin:window|set_size');
    const [resize] = await app.calls('plugin:window|set_size');
    expect(resize.args.label).toBe('main');
    expect(resize.args.value).toEqual({ Logical: { width: 1120, height: expect.any(Number) } });
    await app.advance(2_000);
    expect(await app.count('plugin:window|set_size')).toBe(1);
    expect(await app.count('plugin:window|center')).toBe(0);
    await expect(app.page.getByRole('button', { name: 'Play' }).isEnabled()).resolves.toBe(true);
  });

  it('writes nothing to the console and carries on when the shell refuses every window and event operation', async () => {
    const refused = (op: string) => ({ err: `${op} not allowed on window "main"` });
    app = await openLauncher({
      answers: {
        'plugin:event|listen': refused('event.listen'),
        'plugin:window|current_monitor': refused('window.current_monitor'),
      },
    });
    const messages: string[] = [];
    app.page.on('console', (m) => messages.push(m.text()));
    app.page.on('pageerror', (e) => messages.push(String(e)));
    await app.page.reload();
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await app.advance(1_000);
    await app.waitForCall('plugin:window|current_monitor');
    expect(await app.count('plugin:window|set_size')).toBe(0);
    expect(await app.count('plugin:event|listen')).toBe(6);
    await app.page.getByRole('button', { name: 'Play' }).click();
    await app.advance(3_500);
    await app.page.getByRole('button', { name: 'Running' }).waitFor();
    expect(messages).toEqual([]);
  });

  it('follows its content and centres once where the shell grants resizing', async () => {
    app = await openLauncher({
      answers: {
        'plugin:window|set_size': { ok: null },
        'plugin:window|center': { ok: null },
        fetch_news: { hold: true },
      },
    });
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await app.advance(100);
    await app.waitForCall('plugin:window|center');
    const first = await app.count('plugin:window|set_size');
    await app.reject('fetch_news', 'HTTP error: 502'); // the banner changes the content
    await app.page.getByRole('alert').waitFor();
    await app.advance(100);
    await app.waitForCall('plugin:window|set_size', first + 1);
    const sizes = await app.calls('plugin:window|set_size');
    const last = sizes.at(-1)!.args.value as { Logical: { width: number; height: number } };
    const main = await app.page.evaluate(() => document.querySelector('main')!.scrollHeight);
    expect(last.Logical).toEqual({ width: 1120, height: Math.min(Math.ceil(main + 2), 2880 / 2 - 120) });
    expect(await app.count('plugin:window|center')).toBe(1);
    expect((await app.calls('plugin:window|center'))[0].args).toEqual({ label: 'main' });
  });
});
