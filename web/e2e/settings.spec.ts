import { afterEach, describe, expect, it } from 'vitest';
import { failedOffer, installed, manifest, notificationSettings } from './harness/defaults';
import type { Answer } from './harness/fake-ipc';
import { expectGoingRound } from './harness/focus';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

// Each test walks many steps through the page; on a busy machine one round trip takes a second.
const STEPS_TIMEOUT_MS = 60_000;

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const session = { player_id: 7, nickname: '  Ann ', branch: 'prod', expires_at: 2_000_000_000 };

const drawer = () => app.page.getByRole('dialog', { name: 'Settings' });
const row = (name: string | RegExp) => drawer().getByRole('button', { name, exact: typeof name === 'string' });
const toggle = (name: string) => drawer().getByRole('switch', { name });
const toast = () => app.page.locator('.message-toast__text');
const toastSays = (text: string) => app.page.locator('.message-toast').getByText(text, { exact: true }).waitFor();
const notice = () => drawer().locator('.verify-notice');

const openDrawer = () => app.openSettings();
/** Waits until the page has done the work its last answers queued (renders included). */
const settled = () =>
  app.page.evaluate(
    () =>
      new Promise<void>((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      }),
  );

async function openAfterGate() {
  await app.page.locator('.gate').waitFor();
  await app.advance(600_000);
  await app.page.getByTestId('update-dot').waitFor();
  await openDrawer();
}

const headings = () => drawer().locator('.settings-section__title').allTextContents();

describe('settings drawer', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('shows its sections in order for a signed-out player with developer mode locked, and reads the switches each time it opens', async () => {
    app = await openLauncher({ answers: { get_notification_settings: [{ ok: notificationSettings }, { ok: notificationSettings }, { err: 'x' }] } });
    await expect(app.page.locator('.settings-drawer').getAttribute('aria-hidden')).resolves.toBe('true');
    await openDrawer();
    await expect(drawer().getAttribute('aria-modal')).resolves.toBe('true');
    await toggle('Enable notifications').waitFor();
    expect(await headings()).toEqual(['Account', 'Notifications', 'Language', 'Game', 'Diagnostics', 'Advanced', 'About', 'Community']);
    await expect(drawer().locator('.settings-section').first().getByRole('button').allTextContents()).resolves.toEqual(['Sign in']);
    await expect(drawer().locator('.dev-row').textContent()).resolves.toBe('Developer modeLocked');
    await expect(drawer().locator('.dev-branch').count()).resolves.toBe(0);
    await expect(drawer().locator('.settings-row--info').allTextContents()).resolves.toEqual([
      'Launcherv0.5.13',
      'Gamev1.4.2',
      'PlatformLinux',
    ]);

    // A failed read of the switches hides their section.
    await app.page.keyboard.press('Escape');
    await app.page.locator('.settings-drawer:not(.is-open)').waitFor({ state: 'attached' });
    await openDrawer();
    await app.waitForCall('get_notification_settings', 3);
    await drawer().locator('.settings-row--toggle').first().waitFor({ state: 'detached' });
    expect(await headings()).not.toContain('Notifications');

    // The sign-in row gives way to the dialog.
    await row('Sign in').click();
    await app.page.getByRole('dialog', { name: 'Sign in' }).waitFor();
    await expect(app.page.locator('.settings-drawer.is-open').count()).resolves.toBe(0);
  });

  it('puts the launcher update first and the signed-in player under Account; on Public Test only the notice', async () => {
    app = await openLauncher({
      answers: {
        ...failedOffer,
        get_player_session: { ok: session },
        check_for_update: { ok: { kind: 'update_available', installed: installed('1.2.3'), manifest: manifest('1.3.0') } },
        is_dev_mode_available: { ok: false },
        get_branch: [{ ok: 'prod' }, { ok: 'public_test' }],
      },
    });
    await openAfterGate();
    expect(await headings()).toEqual(['Launcher update', 'Account', 'Notifications', 'Language', 'Game', 'Diagnostics', 'About', 'Community']);
    await expect(drawer().locator('.update-card').textContent()).resolves.toBe(
      'Launcher update 0.6.0 available(you have 0.5.13)Update + restart',
    );
    await expect(drawer().locator('.settings-section').nth(1).textContent()).resolves.toBe('AccountSigned inAnnSign out');
    await expect(drawer().locator('.settings-row--info').nth(2).textContent()).resolves.toBe('Gamev1.2.3');

    await app.page.keyboard.press('Escape');
    await app.page.locator('.branch-segment[data-branch=public_test]').click();
    await app.page.locator('.branch-switch__warning').waitFor();
    await openDrawer();
    await expect(drawer().locator('.settings-section').nth(1).textContent()).resolves.toBe(
      'AccountLauncher accounts and chat are unavailable on Public Test. Sign in inside the game.',
    );
  });

  it('moves a switch at once, sends its command, confirms alerts turned on, and puts the stored value back after a failure', async () => {
    app = await openLauncher({
      answers: {
        set_notifications_enabled: [{ hold: true }, { ok: null }],
        set_launch_at_login: { err: 'autostart: cannot write ~/.config/autostart' },
        set_close_to_tray: { ok: null },
      },
    });
    await openDrawer();
    const alerts = toggle('Enable notifications');
    await expect(alerts.getAttribute('aria-checked')).resolves.toBe('true');
    await alerts.click();
    await expect(alerts.getAttribute('aria-checked')).resolves.toBe('false'); // before the answer
    await app.waitForHeld('set_notifications_enabled');
    await app.resolve('set_notifications_enabled', null);
    await alerts.click();
    await app.waitForCall('notify_alerts_enabled');
    expect((await app.calls('set_notifications_enabled')).map((c) => c.args)).toEqual([{ enabled: false }, { enabled: true }]);
    expect((await app.calls('notify_alerts_enabled')).map((c) => c.args)).toEqual([
      { title: 'Notifications are on', body: "You'll get friend messages and game alerts like this." },
    ]);

    const atLogin = toggle('Launch at login');
    await atLogin.click();
    await expect(toast().textContent()).resolves.toBe('autostart: cannot write ~/.config/autostart');
    await app.page.waitForFunction(() =>
      document.querySelector('[role=switch][aria-label="Launch at login"]')?.getAttribute('aria-checked') === 'false',
    );
    expect((await app.calls('set_launch_at_login')).map((c) => c.args)).toEqual([{ enabled: true }]);

    await toggle('Close button minimizes to tray').click();
    await app.waitForCall('set_close_to_tray');
    expect((await app.calls('set_close_to_tray')).map((c) => c.args)).toEqual([{ enabled: false }]);
    expect(await app.count('notify_alerts_enabled')).toBe(1);
  });

  it('runs each action once however often it is pressed, disables only its row meanwhile, and shows failures as their text', async () => {
    const cases: [string, string, Record<string, unknown>, string][] = [
      ['Open install folder', 'open_install_folder', {}, 'Permission denied (os error 13)'],
      ['Open logs folder', 'open_logs_folder', {}, 'No such file or directory (os error 2)'],
      [
        'Send test notification',
        'send_test_notification',
        { title: 'Test notification', body: 'Notifications are working — game news and events will show up here.' },
        'dev mode not unlocked',
      ],
      ['Sign out', 'player_logout', {}, 'Secret Service error: the keyring is locked'],
    ];
    app = await openLauncher({
      answers: {
        get_player_session: { ok: session },
        is_dev_mode_unlocked: { ok: true },
        ...Object.fromEntries(cases.map(([, cmd]) => [cmd, [{ hold: true }, { err: 'unused' }]])),
      },
    });
    await openDrawer();
    for (const [name, cmd, args, failure] of cases) {
      await row(name).dblclick();
      await app.waitForHeld(cmd);
      await expect(row(name).isDisabled()).resolves.toBe(true);
      await expect(drawer().locator('.settings-row--action:disabled').count()).resolves.toBe(1);
      await row(name).click({ force: true });
      expect((await app.calls(cmd)).map((c) => c.args), cmd).toEqual([args]);
      await app.reject(cmd, failure);
      await toastSays(failure);
      await app.page.waitForFunction(() => document.querySelectorAll('.settings-drawer .settings-row--action:disabled').length === 0);
    }
  });

  it('asks before a reset or an uninstall; confirming runs the command, checks the status again and says so', async () => {
    app = await openLauncher({
      answers: { reset_launcher_state: { ok: null }, uninstall_game: { err: 'Directory not empty (os error 39)' } },
    });
    await openDrawer();
    const sheet = () => drawer().getByRole('alertdialog');
    await row('Reset launcher state').click();
    await expect(sheet().textContent()).resolves.toBe(
      'Reset launcher stateClear saved install metadata? The game files will not be removed.CancelYes',
    );
    await sheet().getByRole('button', { name: 'Cancel' }).click();
    await sheet().waitFor({ state: 'detached' });
    expect(await app.count('reset_launcher_state')).toBe(0);

    await row('Reset launcher state').click();
    await sheet().getByRole('button', { name: 'Yes' }).click();
    await expect(toast().textContent()).resolves.toBe('Launcher state reset');
    expect(await app.count('reset_launcher_state')).toBe(1);
    expect(await app.count('check_for_update')).toBe(2);

    // A pending question outlives closing the drawer.
    await app.page.getByRole('button', { name: 'Dismiss' }).click(); // the toast lies over the sheet's buttons
    await row('Uninstall game').click();
    await expect(sheet().locator('.dialog-button--danger').textContent()).resolves.toBe('Yes');
    await app.page.keyboard.press('Escape');
    await app.page.locator('.settings-drawer:not(.is-open)').waitFor({ state: 'attached' });
    await openDrawer();
    await expect(sheet().textContent()).resolves.toBe('Uninstall gameRemove all game files? You will need to re-download next time.CancelYes');
    await sheet().getByRole('button', { name: 'Yes' }).click();
    await expect(toast().textContent()).resolves.toBe('Directory not empty (os error 39)');
    expect(await app.count('check_for_update')).toBe(2);
  });

  it('shows each verification result in the drawer until the next one starts or the drawer closes', async () => {
    const results: [Answer, string, string][] = [
      [{ ok: { kind: 'ok', files_checked: 0 } }, 'ok', 'All 0 files OK'],
      [{ ok: { kind: 'no_manifest' } }, 'warn', 'Reinstall to enable file verification'],
      [{ ok: { kind: 'game_dir_missing' } }, 'error', 'Game folder is missing — please reinstall'],
      [{ ok: { kind: 'not_installed' } }, 'warn', 'No install to verify'],
      [
        { ok: { kind: 'mismatch', missing: ['a.pak', 'b.pak'], wrong_size: [{ path: 'c.pak', expected_bytes: 1, actual_bytes: 2 }] } },
        'error',
        '3 file(s) missing or wrong size — please reinstall',
      ],
      [{ err: 'invalid state JSON: expected value at line 1 column 1' }, 'error', 'invalid state JSON: expected value at line 1 column 1'],
    ];
    app = await openLauncher({ answers: { verify_install: { hold: true } } });
    await openDrawer();
    for (const [answer, tone, text] of results) {
      await row(/^(Verify game files|Checking game files…)$/).click();
      await app.waitForHeld('verify_install');
      await expect(row('Checking game files…').isDisabled()).resolves.toBe(true);
      await expect(notice().count()).resolves.toBe(0);
      if ('ok' in answer) await app.resolve('verify_install', answer.ok);
      else if ('err' in answer) await app.reject('verify_install', answer.err);
      await expect(notice().getAttribute('data-tone')).resolves.toBe(tone);
      await expect(notice().textContent()).resolves.toBe(text);
    }
    expect(await toast().count()).toBe(0);
    await app.page.keyboard.press('Escape');
    await openDrawer();
    await expect(notice().count()).resolves.toBe(0);
  });

  it('clears the verification shown once the install it described is gone (uninstalled or reset), not after a failure; one answered after is not shown', async () => {
    const mismatch = { kind: 'mismatch', missing: ['a.pak', 'b.pak'], wrong_size: [{ path: 'c.pak', expected_bytes: 1, actual_bytes: 2 }] };
    const told = '3 file(s) missing or wrong size — please reinstall';
    app = await openLauncher({
      answers: {
        verify_install: { ok: mismatch },
        uninstall_game: [{ err: 'Directory not empty (os error 39)' }, { ok: null }, { hold: true }],
        reset_launcher_state: { ok: null },
      },
    });
    await openDrawer();
    const verify = async () => {
      await row('Verify game files').click();
      await expect(notice().textContent()).resolves.toBe(told);
    };
    const confirmed = async (name: string, says: string) => {
      await row(name).click();
      await drawer().getByRole('alertdialog').getByRole('button', { name: 'Yes' }).click();
      await toastSays(says);
      await app.page.getByRole('button', { name: 'Dismiss' }).click(); // the toast lies over the sheet's buttons
    };
    await verify();
    await confirmed('Uninstall game', 'Directory not empty (os error 39)');
    await expect(notice().textContent()).resolves.toBe(told);
    await confirmed('Uninstall game', 'Game uninstalled');
    await expect(notice().count()).resolves.toBe(0);
    await verify();
    await confirmed('Reset launcher state', 'Launcher state reset');
    await expect(notice().count()).resolves.toBe(0);

    // A verification still running while the game is uninstalled describes what is gone.
    await app.setAnswer('verify_install', { hold: true });
    await row('Verify game files').click();
    await app.waitForHeld('verify_install');
    await row('Uninstall game').click();
    await drawer().getByRole('alertdialog').getByRole('button', { name: 'Yes' }).click();
    await app.waitForHeld('uninstall_game');
    await app.resolve('uninstall_game', null);
    await toastSays('Game uninstalled');
    await app.resolve('verify_install', mismatch);
    await settled();
    await expect(notice().count()).resolves.toBe(0);
    expect(await app.count('verify_install')).toBe(3);
  });

  it('locks developer mode, and switches the internal branches while unlocked', async () => {
    app = await openLauncher({
      answers: {
        get_branch: [{ ok: 'test' }, { ok: 'dev' }, { ok: 'prod' }],
        is_dev_mode_unlocked: [{ ok: true }, { ok: true }, { ok: false }],
        lock_dev_mode: { ok: null },
      },
    });
    await openDrawer();
    const option = (b: string) => drawer().locator(`.dev-branch__option[data-branch=${b}]`);
    await expect(drawer().getByRole('radiogroup', { name: 'Game channel' }).count()).resolves.toBe(1);
    await expect(option('test').getAttribute('aria-checked')).resolves.toBe('true');
    await expect(option('test').isDisabled()).resolves.toBe(true);
    await expect(drawer().locator('.dev-branch__hint').textContent()).resolves.toBe(
      'Internal testing channel. Builds and server data may be unstable.',
    );
    await option('dev').click();
    await expect(toast().textContent()).resolves.toBe('Switched to Dev branch');
    await expect(drawer().locator('.dev-branch__hint').textContent()).resolves.toBe(
      'Dev watches the live development server. Builds may be unstable.',
    );
    expect((await app.calls('set_branch')).map((c) => c.args)).toEqual([{ branch: 'dev' }]);

    await drawer().getByRole('button', { name: 'Lock' }).click();
    await expect(toast().textContent()).resolves.toBe('Developer mode locked');
    await drawer().locator('.dev-row', { hasText: 'Locked' }).waitFor();
    await expect(drawer().locator('.dev-branch').count()).resolves.toBe(0);
    expect(await app.count('lock_dev_mode')).toBe(1);
    expect(await app.count('is_dev_mode_unlocked')).toBe(3);
  });

  it('changes the page language and keeps the choice; opens the community links through the shell', async () => {
    app = await openLauncher({ answers: { 'plugin:shell|open': [{ ok: null }, { err: 'shell|open not allowed' }] } });
    await openDrawer();
    await drawer().getByRole('button', { name: /^Language/ }).click();
    await drawer().getByRole('listbox', { name: 'Language' }).getByRole('option', { name: 'Deutsch' }).click();
    await app.page.waitForFunction(() =>
      (window as any).__fake.calls.some((c: any) => c.cmd === 'set_active_locale' && c.args.lang === 'de'),
    );
    await expect(app.page.evaluate(() => localStorage.getItem('brimvale_locale_override'))).resolves.toBe('de');
    // The drawer is named in German now.
    const inGerman = app.page.getByRole('dialog', { name: 'Einstellungen' });
    await expect(inGerman.locator('.language-picker__current').textContent()).resolves.toBe('Deutsch');
    await app.waitForCall('fetch_news', 2);
    expect((await app.calls('fetch_news')).at(-1)!.args).toEqual({ lang: 'de' });

    await inGerman.getByRole('button', { name: 'Discord', exact: true }).click();
    await inGerman.getByRole('button', { name: 'X', exact: true }).click();
    await app.waitForCall('plugin:shell|open', 2);
    const opened = (await app.calls('plugin:shell|open')).map((c) => c.args.path as string);
    expect(opened.every((url) => url.startsWith('https://'))).toBe(true);
    expect(new Set(opened).size).toBe(2);
    await expect(toast().count()).resolves.toBe(0); // a refused opening says nothing
  });

  it('shows the launcher update running with its share downloaded', async () => {
    app = await openLauncher({ answers: failedOffer });
    await openAfterGate();
    const update = drawer().locator('.update-card__button');
    await update.click();
    await app.waitForHeld('apply_launcher_update');
    await expect(update.isDisabled()).resolves.toBe(true);
    await expect(update.textContent()).resolves.toBe('Updating');
    await expect(update.locator('.update-card__fill').count()).resolves.toBe(0);
    await app.emit('launcher-update-progress', { bytes_downloaded: 52_428_800, total_bytes: 104_857_600 });
    await update.filter({ hasText: '50%' }).waitFor();
    await expect(update.locator('.update-card__fill').evaluate((el) => (el as HTMLElement).style.width)).resolves.toBe('50%');
  });

  it('is a modal surface for the keyboard: focus inside while open, unreachable while closed, back on its button after', async () => {
    app = await openLauncher();
    await app.page.getByRole('button', { name: 'Play' }).waitFor();
    await app.page.getByRole('button', { name: 'Settings', exact: true }).focus();
    await app.page.keyboard.press('Enter');
    await app.page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Close');
    // Shift+Tab from the first control goes round to the last, Tab from the last to the first, and
    // nothing behind the drawer is ever reached.
    const controls = ['Close', 'Sign in', 'Enable notifications', 'Launch at login', 'Close button minimizes to tray', 'LanguageEnglish'];
    controls.push('Open install folder', 'Reset launcher state', 'Uninstall game', 'Verify game files', 'Open logs folder');
    controls.push('Developer modeLocked', 'Discord', 'X');
    await expectGoingRound(app.page, '.settings-drawer', controls, 'Shift+Tab');
    await expectGoingRound(app.page, '.settings-drawer', controls, 'Tab');
    await drawer().getByRole('button', { name: 'Close' }).focus();
    // Space works a switch.
    await app.page.keyboard.press('Tab');
    await app.page.keyboard.press('Tab');
    await app.page.keyboard.press(' ');
    await app.waitForCall('set_notifications_enabled');

    await app.page.keyboard.press('Escape');
    await app.page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Settings');
    await app.page.waitForFunction(() => getComputedStyle(document.querySelector('.settings-drawer')!).visibility === 'hidden');
    for (let i = 0; i < 12; i++) {
      await app.page.keyboard.press('Tab');
      const inDrawer = await app.page.evaluate(() => !!document.activeElement?.closest('.settings-drawer'));
      expect(inDrawer).toBe(false);
    }
  });
});
