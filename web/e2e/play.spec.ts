import { afterEach, describe, expect, it } from 'vitest';
import { installed, manifest, upToDate } from './harness/defaults';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const line = () => app.page.locator('.play-card__line-text');
const button = () => app.page.locator('.play-card__button');
const toast = () => app.page.getByRole('status');
const lineIs = (text: string) => app.page.locator('.play-card__line-text', { hasText: text }).waitFor();

describe('play card', () => {
  it('installs with progress reports, then offers Play', async () => {
    app = await openLauncher({
      answers: {
        check_for_update: [{ ok: { kind: 'not_installed', manifest: manifest('2.0.0') } }, { ok: upToDate('2.0.0') }],
        start_update: { hold: true },
      },
    });
    await app.page.getByRole('button', { name: 'Install' }).click();
    await lineIs('Updating');
    await expect(button().isDisabled()).resolves.toBe(true);
    await expect(button().textContent()).resolves.toBe('Updating');

    const bar = app.page.locator('.play-card__progress-fill');
    await app.emit('update-progress', { bytes_downloaded: 524_288, total_bytes: 1_048_576, phase: 'download' });
    await lineIs('Downloading 50% · 512.0 KB / 1.0 MB');
    await expect(bar.evaluate((el) => (el as HTMLElement).style.width)).resolves.toBe('50%');
    await app.emit('update-progress', { bytes_downloaded: 1_048_576, total_bytes: 1_048_576, phase: 'verify' });
    await lineIs('Verifying download');
    await expect(bar.evaluate((el) => (el as HTMLElement).style.width)).resolves.toBe('100%');
    await app.emit('update-progress', { bytes_downloaded: 0, total_bytes: 0, phase: 'extract' });
    await lineIs('Installing files');

    await app.resolve('start_update', null);
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await expect(line().textContent()).resolves.toBe('Installed 2.0.0');
    await expect(button().isEnabled()).resolves.toBe(true);
    const tracked = (await app.calls('track_launcher_event')).map((c) => c.args.eventName);
    expect(tracked).toEqual(['open', 'update_success']);
    expect(await app.count('check_for_update')).toBe(2);
    await expect(app.page.locator('.play-card__progress').count()).resolves.toBe(0);
  });

  it('shows a failed update in the toast and offers the update again', async () => {
    app = await openLauncher({
      answers: {
        check_for_update: { ok: { kind: 'update_available', installed: installed('1.0.0'), manifest: manifest('1.1.0') } },
        start_update: { err: 'download hash mismatch: expected aa, got bb' },
      },
    });
    await lineIs('Update 1.1.0 available');
    await app.page.getByRole('button', { name: 'Update', exact: true }).click();
    await expect(toast().textContent()).resolves.toBe('download hash mismatch: expected aa, got bb');
    await app.page.getByRole('button', { name: 'Update', exact: true }).waitFor();
    expect(await app.count('check_for_update')).toBe(1);
  });

  it('goes launching, running after 3.5 s, and back to idle when the game exits with an error code', async () => {
    app = await openLauncher();
    await app.page.getByRole('button', { name: 'Play' }).click();
    await app.page.getByRole('button', { name: 'Launching' }).waitFor();
    await app.waitForCall('launch_game');
    expect((await app.calls('track_launcher_event')).map((c) => c.args.eventName)).toEqual(['open', 'play_click']);

    await app.advance(3_499);
    await expect(button().textContent()).resolves.toBe('Launching');
    await app.advance(1);
    await app.page.getByRole('button', { name: 'Running' }).waitFor();
    await expect(button().isDisabled()).resolves.toBe(true);
    await expect(app.page.locator('.play-card__running-dot').count()).resolves.toBe(1);

    await app.emit('game-exited', { exit_code: 1 });
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await expect(toast().textContent()).resolves.toBe('Game exited with code 1');
    await app.emit('playtime-updated', { total_seconds: 3630, last_played_at: '2025-03-10T11:59:00Z' });
    await app.page.locator('.play-card__playtime', { hasText: 'Played 1 hr 1 min · last played now' }).waitFor();

    await app.advance(6_999);
    await expect(toast().count()).resolves.toBe(1);
    await app.advance(1);
    await toast().waitFor({ state: 'detached' });
  });

  it('never shows a game that exits within 3.5 s as running; a clean exit shows nothing', async () => {
    app = await openLauncher();
    await app.page.getByRole('button', { name: 'Play' }).click();
    await app.waitForCall('launch_game');
    await app.page.getByRole('button', { name: 'Launching' }).waitFor();
    await app.emit('game-exited', { exit_code: 0 });
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await app.advance(5_000);
    await expect(button().textContent()).resolves.toBe('Play');
    await expect(toast().count()).resolves.toBe(0);
  });

  it('returns to Play with the error text when the game cannot start', async () => {
    app = await openLauncher({ answers: { launch_game: { err: 'game is already running' } } });
    await app.page.getByRole('button', { name: 'Play' }).click();
    await expect(toast().textContent()).resolves.toBe('game is already running');
    await expect(button().textContent()).resolves.toBe('Play');
    await app.page.getByRole('button', { name: 'Dismiss' }).click();
    await toast().waitFor({ state: 'detached' });
  });
});
