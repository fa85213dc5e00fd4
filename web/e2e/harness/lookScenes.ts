// The header, the bell, the accounts menu, both dialogs and the settings drawer as a player sees
// them, in English and with every text half as long again. Each picture is saved with the others
// (see Launcher.screenshot); each surface must sit inside the window with no text out of its box.
import { afterEach, describe, expect, it } from 'vitest';
import { openLauncher, useBrowser, type Launcher, type OpenOptions } from './launcher';
import { pageLayoutProblems, tableTextPatterns } from './layout';
import { lengthenText } from './longTexts';
import { failSignIn, signedInWithEverything } from './players';

// Drawing blurred backdrops in software makes every picture slow.
const LOOK_TIMEOUT_MS = 120_000;

const textsOf = { en: tableTextPatterns('en'), long: tableTextPatterns('en', lengthenText) };

export function describeLook(viewport: { width: number; height: number }) {
  const size = `${viewport.width}x${viewport.height}`;
  useBrowser();
  let app: Launcher;
  afterEach(async () => app?.close());

  const open = async (texts: 'en' | 'long', options: OpenOptions) => {
    app = await openLauncher({ viewport, longTexts: texts === 'long', ...options });
    const expectFits = async (selector: string) => {
      await app.page.locator(selector).first().waitFor();
      expect(await pageLayoutProblems(app.page, { within: selector, tableTexts: textsOf[texts] }), selector).toEqual([]);
    };
    const shot = (name: string) => app.screenshot(`look-${name}-${size}-${texts}`);
    return { expectFits, shot };
  };

  describe(`look at ${size}`, () => {
    it.each(['en', 'long'] as const)('signed in on Live with saved accounts, alerts and a launcher update, %s texts', async (texts) => {
      const { expectFits, shot } = await open(texts, { answers: signedInWithEverything });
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
      await failSignIn(page);
      await expectFits('.login-box');
      await shot('sign-in');
      await page.keyboard.press('Escape');

      await app.openSettings();
      await app.failDevUnlock();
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

    it.each(['en', 'long'] as const)('signed out on Internal Test, then on Public Test, %s texts', async (texts) => {
      const { expectFits, shot } = await open(texts, {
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
      await app.openSettings();
      await expectFits('.settings-drawer');
      await shot('drawer-public-test');
    }, LOOK_TIMEOUT_MS);
  });
}
