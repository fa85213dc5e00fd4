import { afterEach, describe, expect, it } from 'vitest';
import { notificationSettings } from './harness/defaults';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

// Each test walks many steps through the page; on a busy machine one round trip takes a second.
const STEPS_TIMEOUT_MS = 60_000;

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const player = (player_id: number, nickname: string | null, branch = 'prod') => ({ player_id, nickname, branch, expires_at: 2_000_000_000 });
const me = player(1084, null);
const saved = [
  { ...me, active: true },
  { ...player(2231, 'Bo'), active: false },
  { ...player(3310, null), active: false },
];
const signedIn = { get_player_session: { ok: me }, list_player_accounts: { ok: saved }, refresh_player_profiles: { ok: saved } };

const toast = () => app.page.locator('.message-toast__text');
const toggle = () => app.page.getByRole('button', { name: 'Account', exact: true });
const menu = () => app.page.getByRole('menu', { name: 'Account' });
const item = (name: string | RegExp) => menu().getByRole('menuitem', { name });
const dialog = () => app.page.getByRole('dialog', { name: 'Sign in' });
const email = () => dialog().getByLabel('Email');
const password = () => dialog().getByLabel('Password');
const submit = () => dialog().locator('button[type=submit]');

describe('accounts menu', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('names the player by the shown id, lists the saved accounts, copies the shown id and switches with the real one', async () => {
    app = await openLauncher({ answers: { ...signedIn, switch_player_account: { ok: player(2231, 'Bo') } } });
    await app.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await expect(toggle().textContent()).resolves.toBe('#60001');
    await expect(toggle().getAttribute('aria-expanded')).resolves.toBe('false');
    await toggle().click();
    await expect(toggle().getAttribute('aria-expanded')).resolves.toBe('true');
    await expect(menu().locator('.account-menu__heading').textContent()).resolves.toBe('Saved accounts');
    const rows = await menu().locator('.account-menu__account').allTextContents();
    expect(rows).toEqual(['#60001Active', 'Bo#2231', '#3310']);
    await expect(menu().getByRole('menuitem', { name: 'Remove account #60001' }).getAttribute('title')).resolves.toBe(
      'Remove account #60001',
    );

    // The active account's row keeps the menu open and sends nothing.
    await menu().locator('.account-menu__account').first().click();
    await expect(menu().count()).resolves.toBe(1);

    await item('Copy player ID').click();
    await menu().waitFor({ state: 'detached' });
    await expect(toast().textContent()).resolves.toBe('Player ID copied');
    await expect(app.page.evaluate(() => navigator.clipboard.readText())).resolves.toBe('60001');

    await app.setAnswer('refresh_player_profiles', { ok: [] });
    await toggle().click();
    await menu().locator('.account-menu__account', { hasText: 'Bo' }).click();
    await menu().waitFor({ state: 'detached' });
    await toggle().filter({ hasText: 'Bo' }).waitFor();
    expect((await app.calls('switch_player_account')).map((c) => c.args)).toEqual([{ playerId: 2231 }]);
    expect(await app.count('list_player_accounts')).toBe(2); // the new account was loaded
  });

  it.each([
    ['switching', () => menu().locator('.account-menu__account', { hasText: 'Bo' }), 'switch_player_account', 'account is not available for this branch'],
    ['removing', () => item('Remove account #2231'), 'remove_player_account', 'account is not available for this branch'],
    ['signing out', () => item('Sign out'), 'player_logout', 'Secret Service error: the keyring is locked'],
  ])('shows a failure of %s as its text and keeps the account', async (_name, control, cmd, failure) => {
    app = await openLauncher({ answers: { ...signedIn, [cmd]: { err: failure } } });
    await toggle().click();
    await control().click();
    await expect(toast().textContent()).resolves.toBe(failure);
    await expect(toggle().textContent()).resolves.toBe('#60001');
    expect(await app.count(cmd)).toBe(1);
  });

  it('signing out loads the next account; removing the last one returns the header to Sign in', async () => {
    const bo = { ...player(2231, 'Bo'), active: true };
    app = await openLauncher({ answers: { ...signedIn, player_logout: { ok: player(2231, 'Bo') }, remove_player_account: { ok: null } } });
    await app.waitForCall('refresh_player_profiles');
    await app.setAnswer('list_player_accounts', { ok: [bo] });
    await app.setAnswer('refresh_player_profiles', { ok: [bo] });
    await toggle().click();
    await item('Sign out').click();
    await toggle().filter({ hasText: 'Bo' }).waitFor();
    await app.waitForCall('refresh_player_profiles', 2);
    await app.setAnswer('list_player_accounts', { ok: [] });
    await app.setAnswer('refresh_player_profiles', { ok: [] });
    await toggle().click();
    await item('Remove account #2231').click();
    await app.page.locator('.account-signin').waitFor();
    await expect(app.page.locator('.account-signin').textContent()).resolves.toBe('Sign in');
    expect((await app.calls('remove_player_account')).map((c) => c.args)).toEqual([{ playerId: 2231 }]);
  });

  it('shows nicknames as text; a blank nickname shows the shown id on both lines; an empty list leaves the actions', async () => {
    const markup = '<img src=x onerror="window.__ran=1">';
    app = await openLauncher({
      answers: {
        get_player_session: { ok: player(5, markup) },
        list_player_accounts: { ok: [{ ...player(5, markup), active: true }, { ...player(1084, '   '), active: false }] },
        refresh_player_profiles: { hold: true },
      },
    });
    await expect(toggle().textContent()).resolves.toBe(markup);
    await toggle().click();
    await expect(menu().locator('.account-menu__account').allTextContents()).resolves.toEqual([`${markup}#5Active`, '#60001#60001']);
    await expect(app.page.locator('header img').count()).resolves.toBe(1); // the logo only
    await expect(app.page.evaluate(() => (window as any).__ran)).resolves.toBeUndefined();
    await app.page.keyboard.press('Escape');

    // The profile refresh answers an empty list: only the heading and the three actions stay.
    await app.resolve('refresh_player_profiles', []);
    await toggle().click();
    await menu().locator('.account-menu__account').first().waitFor({ state: 'detached' });
    await expect(menu().getByRole('menuitem').allTextContents()).resolves.toEqual([' Copy player ID', ' Add account', ' Sign out']);
  });

  it('works from the keyboard: Tab reaches every header control, Enter opens, arrows walk, Escape closes', async () => {
    app = await openLauncher({ answers: signedIn });
    await toggle().waitFor();
    const names: string[] = [];
    for (let i = 0; i < 5; i++) {
      await app.page.keyboard.press('Tab');
      names.push(await app.page.evaluate(() => document.activeElement!.getAttribute('aria-label') ?? ''));
    }
    expect(names).toEqual(['Check for updates', 'Messages', 'Notifications', 'Account', 'Settings']);

    await app.page.keyboard.press('Shift+Tab');
    await app.page.keyboard.press('Enter');
    await menu().waitFor();
    const focused = () => app.page.evaluate(() => document.activeElement!.textContent);
    await expect(focused()).resolves.toBe('#60001Active');
    await app.page.keyboard.press('ArrowDown');
    await app.page.keyboard.press('ArrowDown');
    await expect(focused()).resolves.toBe('Bo#2231');
    await app.page.keyboard.press('End');
    await expect(focused()).resolves.toBe(' Sign out');
    await app.page.keyboard.press('Escape');
    await menu().waitFor({ state: 'detached' });
    await expect(app.page.evaluate(() => document.activeElement!.getAttribute('aria-label'))).resolves.toBe('Account');

    // Space opens the bell; Escape gives the focus back to it.
    await app.page.keyboard.press('Shift+Tab');
    await app.page.keyboard.press(' ');
    await app.page.getByRole('dialog', { name: 'Notifications' }).waitFor();
    await app.page.keyboard.press('Escape');
    await app.page.getByRole('dialog', { name: 'Notifications' }).waitFor({ state: 'detached' });
    await expect(app.page.evaluate(() => document.activeElement!.getAttribute('aria-label'))).resolves.toBe('Notifications');
  });
});

describe('sign-in dialog', { timeout: STEPS_TIMEOUT_MS }, () => {
  it.each([
    ['prod', null, 'invalid email or password'],
    ['test', "Internal Test uses separate accounts from the live game — your live account won't work here.", 'Invalid credentials for this branch. Use an account that exists on this server.'],
    ['dev', 'You are signing in to the Dev server. Live or Internal Test accounts may not exist there.', 'Invalid credentials for this branch. Use an account that exists on this server.'],
  ])('on %s: its notice, one request however often it is sent, and the refusal shown', async (branch, notice, shown) => {
    app = await openLauncher({ answers: { get_branch: { ok: branch }, is_dev_mode_unlocked: { ok: true }, player_login: { hold: true } } });
    await app.page.locator(`.branch-switch, .account-signin`).first().waitFor();
    await app.page.waitForFunction((b) => document.querySelector('.play-card')?.textContent !== null && (b === 'prod' || !!document.querySelector('.play-card__chip')), branch);
    await app.page.locator('.account-signin').click();
    await expect(dialog().locator('.login-box__notice').allTextContents()).resolves.toEqual(notice ? [notice] : []);
    await expect(submit().isDisabled()).resolves.toBe(true);
    await email().fill('  player@example.com ');
    await password().fill(' pass word ');
    await password().press('Enter');
    await password().press('Enter');
    await submit().click({ force: true });
    await app.waitForHeld('player_login');
    await expect(submit().textContent()).resolves.toBe('Signing in…');
    await expect(submit().isDisabled()).resolves.toBe(true);
    expect((await app.calls('player_login')).map((c) => c.args)).toEqual([{ email: 'player@example.com', password: ' pass word ' }]);

    await app.reject('player_login', 'invalid email or password');
    await expect(dialog().getByRole('alert').textContent()).resolves.toBe(shown);
    await expect(email().inputValue()).resolves.toBe('player@example.com');
    await expect(password().inputValue()).resolves.toBe(' pass word ');
    await expect(submit().textContent()).resolves.toBe('Sign in');
  });

  it('keeps the password only in the open dialog: not in the address, storage, console or any other command', async () => {
    const secret = 'Tr0ub4dor&3-unique';
    app = await openLauncher({
      answers: {
        player_login: [{ err: 'HTTP error: <b>502</b> Bad Gateway' }, { hold: true }],
        get_notification_settings: { ok: { ...notificationSettings, notifications_enabled: false } },
      },
    });
    const consoleText: string[] = [];
    app.page.on('console', (m) => consoleText.push(m.text()));
    const open = () => app.page.locator('.account-signin').click();

    await open();
    await email().fill('player@example.com');
    await password().fill(secret);
    await submit().click();
    // Error texts show as text.
    await expect(dialog().getByRole('alert').textContent()).resolves.toBe('HTTP error: <b>502</b> Bad Gateway');
    await dialog().getByRole('button', { name: 'Close' }).click();
    await dialog().waitFor({ state: 'detached' });
    await open();
    await expect(email().inputValue()).resolves.toBe('');
    await expect(password().inputValue()).resolves.toBe('');
    await expect(dialog().getByRole('alert').count()).resolves.toBe(0);

    // A sign-in still running when the dialog closes keeps it busy at the next opening, and still signs in.
    await email().fill('player@example.com');
    await password().fill(secret);
    await submit().click();
    await app.waitForHeld('player_login');
    await app.page.keyboard.press('Escape');
    await open();
    await expect(submit().textContent()).resolves.toBe('Signing in…');
    await expect(password().inputValue()).resolves.toBe('');
    await app.resolve('player_login', player(42, 'Cy'));
    await dialog().waitFor({ state: 'detached' });
    await toggle().filter({ hasText: 'Cy' }).waitFor();
    await expect(toast().textContent()).resolves.toBe('Signed in as Cy — desktop alerts are off.');
    expect((await app.calls('track_launcher_event')).map((c) => c.args.eventName)).toContain('sign_in');

    const others = (await app.calls()).filter((c) => c.cmd !== 'player_login');
    expect(JSON.stringify(others)).not.toContain(secret);
    const kept = await app.page.evaluate(() => ({
      url: location.href,
      local: JSON.stringify({ ...localStorage }),
      session: JSON.stringify({ ...sessionStorage }),
      cookie: document.cookie,
      dom: document.documentElement.outerHTML,
    }));
    expect(JSON.stringify(kept)).not.toContain(secret);
    expect(consoleText.join('\n')).not.toContain(secret);
  });
});

describe('developer-mode dialog', { timeout: STEPS_TIMEOUT_MS }, () => {
  const openDialog = async () => {
    await app.page.getByRole('button', { name: 'Settings', exact: true }).click();
    await app.page.locator('.settings-drawer.is-open').waitFor();
    await app.page.getByRole('button', { name: /Developer mode/ }).click();
    await app.page.getByRole('dialog', { name: 'Unlock developer mode' }).waitFor();
  };
  const input = () => app.page.getByPlaceholder('Developer password');
  const unlock = () => app.page.getByRole('button', { name: 'Unlock', exact: true });
  const focusedIsInput = () => app.page.evaluate(() => document.activeElement?.getAttribute('placeholder') === 'Developer password');

  it('takes the focus 50 ms after opening, refuses a wrong password, shows a failure, and starts empty when reopened', async () => {
    app = await openLauncher({ answers: { unlock_dev_mode: [{ hold: true }, { err: 'I/O error: Permission denied' }] } });
    await openDialog();
    await app.advance(49);
    await expect(focusedIsInput()).resolves.toBe(false);
    await app.advance(1);
    await expect(focusedIsInput()).resolves.toBe(true);

    await expect(unlock().isDisabled()).resolves.toBe(true);
    await input().press('Enter');
    await input().fill('  guess  ');
    await input().press('Enter');
    await app.waitForHeld('unlock_dev_mode');
    await expect(input().isDisabled()).resolves.toBe(true);
    await unlock().click({ force: true });
    await app.resolve('unlock_dev_mode', false);
    await expect(app.page.getByRole('alert').textContent()).resolves.toBe('Invalid password.');
    await expect(input().inputValue()).resolves.toBe('  guess  ');
    expect((await app.calls('unlock_dev_mode')).map((c) => c.args)).toEqual([{ password: '  guess  ' }]);

    await unlock().click();
    await expect(app.page.getByRole('alert').textContent()).resolves.toBe('I/O error: Permission denied');

    await app.page.getByRole('dialog', { name: 'Unlock developer mode' }).getByRole('button', { name: 'Cancel' }).click();
    await app.page.getByRole('button', { name: /Developer mode/ }).click();
    await expect(input().inputValue()).resolves.toBe('');
    await expect(app.page.getByRole('alert').count()).resolves.toBe(0);
    await app.advance(50);
    await expect(focusedIsInput()).resolves.toBe(true);

    // Escape closes the dialog and the drawer together.
    await app.page.keyboard.press('Escape');
    await app.page.getByRole('dialog', { name: 'Unlock developer mode' }).waitFor({ state: 'detached' });
    await app.page.locator('.settings-drawer:not(.is-open)').waitFor({ state: 'attached' });
  });

  it('unlocks: the dialog closes, the page says so and reloads developer mode, branch and account', async () => {
    app = await openLauncher({ answers: { unlock_dev_mode: { ok: true }, is_dev_mode_unlocked: [{ ok: false }, { ok: true }] } });
    await openDialog();
    await input().fill('the password');
    await unlock().click();
    await app.page.getByRole('dialog', { name: 'Unlock developer mode' }).waitFor({ state: 'detached' });
    await expect(toast().textContent()).resolves.toBe('Developer mode unlocked');
    await app.page.locator('.dev-row.is-unlocked').waitFor();
    expect(await app.count('is_dev_mode_unlocked')).toBe(2);
    expect(await app.count('get_player_session')).toBe(2);
  });
});
