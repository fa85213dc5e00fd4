import { afterEach, describe, expect, it } from 'vitest';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const offer = { version: '0.6.0', current_version: '0.5.13', notes: '', date: null };

describe('launcher update gate', () => {
  it('replaces the main screen and installs at once; a failure shows in the gate with a retry', async () => {
    app = await openLauncher({ answers: { check_launcher_update: { ok: offer } } });
    await app.page.getByRole('heading', { name: 'Update required' }).waitFor();
    await app.waitForCall('apply_launcher_update');
    await expect(app.page.locator('.play-card').count()).resolves.toBe(0);
    await expect(app.page.locator('.gate__percent').textContent()).resolves.toBe('Preparing…');
    await expect(app.page.locator('.gate__fill.animate-pulse').count()).resolves.toBe(1);
    // the rest of the page keeps working underneath
    await app.waitForCall('check_for_update');
    await app.waitForCall('check_server_status');

    await app.emit('launcher-update-progress', { bytes_downloaded: 1, total_bytes: 3 });
    await app.page.locator('.gate__percent', { hasText: '33%' }).waitFor();
    await app.emit('launcher-update-progress', { bytes_downloaded: 500, total_bytes: 200 });
    await app.page.locator('.gate__percent', { hasText: '100%' }).waitFor();

    await app.reject('apply_launcher_update', 'signature verification failed');
    await app.page.getByText("The update couldn't be installed.").waitFor();
    await expect(app.page.locator('.gate__error').textContent()).resolves.toBe('signature verification failed');
    await expect(app.page.locator('.gate__percent').count()).resolves.toBe(0);
    await expect(app.page.getByRole('status').count()).resolves.toBe(0); // no toast from inside the gate

    await app.page.getByRole('button', { name: 'Try again' }).click();
    await app.waitForCall('apply_launcher_update', 2);
    await expect(app.page.locator('.gate__percent').textContent()).resolves.toBe('Preparing…');
    await app.page.getByRole('button', { name: 'Try again' }).waitFor({ state: 'detached' });
  });

  it('a later check that fails returns the page to the main screen', async () => {
    app = await openLauncher({
      answers: {
        check_launcher_update: [{ ok: offer }, { err: 'updater: network unreachable' }],
        apply_launcher_update: { err: 'download failed' },
      },
    });
    await app.page.getByText('download failed').waitFor();
    // refresh on return to the window, once a minute has passed
    await app.advance(60_000);
    await app.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    expect(await app.count('check_launcher_update')).toBe(2);
    expect(await app.count('apply_launcher_update')).toBe(1);
  });
});
