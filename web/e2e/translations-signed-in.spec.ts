// The page signed in, in every language (see harness/everyLanguage.ts): the launcher update gate,
// the header with a long player name, the bell with alerts, the accounts menu, the sign-in dialog's
// error, and every part of the settings drawer: the launcher update, the language list, the
// verification notices, both confirmation sheets, the developer-mode dialog and the internal branch
// switch.
import { describeEveryLanguage } from './harness/everyLanguage';
import { failSignIn, signedInPlayer, signedInWithEverything } from './harness/players';

describeEveryLanguage('the page signed in in every language', [
  {
    name: 'signed in on Live with saved accounts, alerts and a launcher update, from locked to unlocked developer mode',
    options: {
      answers: {
        ...signedInWithEverything,
        verify_install: [
          { ok: { kind: 'mismatch', files_checked: 812, missing: ['data/a.pak'], wrong_size: ['data/b.pak', 'data/c.pak'] } },
          { ok: { kind: 'no_manifest' } },
          { ok: { kind: 'game_dir_missing' } },
        ],
      },
    },
    show: async (app, look) => {
      const page = app.page;
      await page.locator('.gate__retry').waitFor();
      await look('update gate');
      await app.advance(600_000);
      await page.getByTestId('update-dot').waitFor();
      await page.locator('.account-toggle', { hasText: signedInPlayer.nickname }).waitFor();
      await look('main screen');

      await page.locator('.tool-anchor > .tool-button').first().click();
      await page.locator('.bell-item').first().waitFor();
      await look('bell');
      await page.keyboard.press('Escape');
      await page.locator('.account-toggle').click();
      await look('accounts menu');
      await page.locator('.account-menu__item').nth(1).click(); // add an account
      await failSignIn(page);
      await look('sign-in dialog with its error');
      await page.keyboard.press('Escape');

      const drawer = page.locator('.settings-drawer');
      await app.openSettings();
      await drawer.locator('.update-card').waitFor();
      await drawer.locator('.language-picker__row').click();
      await look('drawer with the language list');
      await drawer.locator('.language-picker__row').click();
      for (const tone of ['error', 'warn', 'error']) {
        await drawer.locator('.settings-row--action').filter({ has: page.locator('.lucide-shield-check') }).click();
        await drawer.locator(`.verify-notice--${tone}`).waitFor();
        await look(`verification notice (${tone})`);
      }
      for (const row of ['.lucide-rotate-ccw', '.lucide-trash-2']) {
        await drawer.locator('.settings-row--action').filter({ has: page.locator(row) }).click();
        await drawer.locator('.confirm-sheet').waitFor();
        await look(`confirmation sheet (${row.includes('trash') ? 'uninstall' : 'reset'})`);
        await drawer.locator('.confirm-sheet .dialog-button').first().click();
      }
      await app.failDevUnlock();
      await look('developer-mode dialog with its error');
      await page.keyboard.press('Enter'); // the second answer unlocks
      await drawer.locator('.dev-branch').waitFor();
      await look('drawer with developer mode unlocked');
      await page.keyboard.press('Escape');
    },
  },
]);
