// The header, the bell, the accounts menu, both dialogs and the settings drawer
// as a player sees them, in English and with every text half as long again.
// Each picture lands in test-results/look/; each surface must sit inside the
// window with no text spilling out of its box.
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { installed, manifest } from './defaults';
import { openLauncher, useBrowser, type Launcher, type OpenOptions } from './launcher';
import { layoutFaults, snapshot } from './look';

const NOW = new Date('2025-03-10T12:00:00Z');
const ago = (minutes: number) => new Date(NOW.getTime() - minutes * 60_000).toISOString();
const session = { player_id: 1084, nickname: 'Thornwick the Unyielding', branch: 'prod', expires_at: 2_000_000_000 };
const accounts = [
  { ...session, active: true },
  { player_id: 2231, nickname: null, branch: 'prod', expires_at: 1_900_000_000, active: false },
  { player_id: 3310, nickname: 'Mirelle', branch: 'prod', expires_at: 1_800_000_000, active: false },
];
const push = [
  { id: 9, title: 'Your Moonsilver Greatsword sold at auction for 12,400 gold', body: 'The gold is waiting in your mailbox.', category: 'auction_sold', created_at: ago(3) },
  { id: 8, title: 'Friend request', body: 'Mirelle wants to add you as a friend.', category: 'friend_request', created_at: ago(95) },
  { id: 7, title: 'Team deathmatch starts in 10 minutes', body: 'Queue now at the Forest arena to join the next round.', category: 'team_deathmatch', created_at: ago(60 * 30) },
  { id: 6, title: 'Weekly news', body: 'Patch notes for 1.5 are out.', category: null, created_at: ago(60 * 24 * 9) },
];
const offer = { version: '0.6.0', current_version: '0.5.13', notes: '', date: null };

/** The main window's size, and its minimum, as the application manifest gives them. */
export function windowSizes() {
  const [main] = JSON.parse(readFileSync(new URL('../../../manifest/app.json', import.meta.url), 'utf8')).windows;
  return {
    window: { width: main.width as number, height: main.height as number },
    minimum: { width: main.minWidth as number, height: main.minHeight as number },
  };
}

// Drawing blurred backdrops in software makes every picture slow.
const LOOK_TIMEOUT_MS = 120_000;

export function describeLook(viewport: { width: number; height: number }) {
  const size = `${viewport.width}x${viewport.height}`;
  useBrowser();
  let app: Launcher;
  afterEach(async () => app?.close());

  const open = (texts: string, options: OpenOptions) => {
    const shot = (name: string) => snapshot(app.page, `${name}-${size}-${texts}`);
    return openLauncher({ viewport, longTexts: texts === 'long', time: NOW, ...options }).then((a) => {
      app = a;
      return shot;
    });
  };
  const expectFits = async (selector: string) => {
    const surface = app.page.locator(selector).first();
    await surface.waitFor();
    expect(await layoutFaults(surface), selector).toEqual([]);
  };
  const drawerIn = () =>
    app.page.waitForFunction(() => document.querySelector('.settings-drawer.is-open')?.getBoundingClientRect().right === innerWidth);

  describe(`look at ${size}`, () => {
    it.each(['en', 'long'])('signed in on Live with saved accounts, alerts and a launcher update, %s texts', async (texts) => {
      const shot = await open(texts, {
        answers: {
          get_player_session: { ok: session },
          list_player_accounts: { ok: accounts },
          refresh_player_profiles: { ok: accounts },
          refresh_push_feed: { ok: push },
          is_dev_mode_unlocked: [{ ok: false }, { ok: true }],
          // An offer whose install fails in the gate; the next check fails too, so the
          // main screen comes back with the offer still held.
          check_launcher_update: [{ ok: offer }, { err: 'HTTP error: timed out' }],
          apply_launcher_update: { err: 'signature verification failed' },
          check_for_update: { ok: { kind: 'update_available', installed: installed('1.4.2'), manifest: manifest('1.5.0') } },
          player_login: { err: 'invalid email or password' },
          unlock_dev_mode: [{ ok: false }, { ok: true }],
        },
      });
      const page = app.page;
      await page.locator('.gate').waitFor();
      await app.advance(600_000);
      await page.getByTestId('update-dot').waitFor();
      await page.locator('.account-toggle', { hasText: 'Thornwick' }).waitFor();
      await page.mouse.move(0, viewport.height - 1);
      await expectFits('.header-bar');
      await expectFits('.branch-switch');
      await shot('header');

      await page.locator('.tool-anchor > .tool-button').first().click();
      await expectFits('.bell-panel');
      await shot('bell');
      await page.keyboard.press('Escape');

      await page.locator('.account-toggle').click();
      await expectFits('.account-menu');
      await shot('accounts-menu');
      await page.locator('.account-menu__item').nth(1).click(); // add account
      await page.locator('.login-box input[type=email]').fill('player@example.com');
      await page.locator('.login-box input[type=password]').fill('hunter22');
      await page.locator('.login-box__submit').click();
      await page.locator('.login-box__error').waitFor();
      await expectFits('.login-box');
      await shot('sign-in');
      await page.keyboard.press('Escape');

      await page.locator('.header-bar .tool-button').last().click();
      await drawerIn();
      await page.locator('.dev-row').click();
      await app.advance(50);
      await page.locator('.dev-dialog__box input').fill('not the password');
      await page.keyboard.press('Enter');
      await page.locator('.dev-dialog__error').waitFor();
      await expectFits('.dev-dialog__box');
      await shot('developer-mode');
      await page.keyboard.press('Enter'); // the second answer unlocks
      await page.locator('.dev-branch').waitFor();
      await page.locator('.message-toast__dismiss').click();
      await page.locator('.settings-drawer__body').evaluate((el) => el.scrollTo(0, 0));
      await expectFits('.settings-drawer');
      await shot('drawer');
      await page.locator('.settings-drawer__body').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await shot('drawer-end');
      await page.locator('.settings-row.is-danger').click();
      await expectFits('.confirm-sheet');
      await shot('drawer-confirm');
    }, LOOK_TIMEOUT_MS);

    it.each(['en', 'long'])('signed out on Internal Test, then on Public Test, %s texts', async (texts) => {
      const shot = await open(texts, {
        answers: {
          get_branch: [{ ok: 'test' }, { ok: 'public_test' }],
          is_dev_mode_unlocked: { ok: true },
          refresh_push_feed: { ok: [] },
        },
      });
      const page = app.page;
      await page.locator('.account-signin').waitFor();
      await page.mouse.move(0, viewport.height - 1);
      await expectFits('.header-bar');
      await shot('header-signed-out');

      await page.locator('.tool-anchor > .tool-button').first().click();
      await expectFits('.bell-panel');
      await shot('bell-signed-out');
      await page.locator('.bell-panel__invite').click();
      await expectFits('.login-box');
      await shot('sign-in-internal-test');
      await page.keyboard.press('Escape');

      await page.locator('.branch-segment[data-branch=public_test]').click();
      await page.locator('.branch-switch__warning').waitFor();
      await page.locator('.message-toast__dismiss').click();
      await expectFits('.branch-switch');
      await shot('header-public-test');
      await page.locator('.header-bar .tool-button').last().click();
      await drawerIn();
      await expectFits('.settings-drawer');
      await shot('drawer-public-test');
    }, LOOK_TIMEOUT_MS);
  });
}
