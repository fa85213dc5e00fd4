// Public Test in every language (see harness/everyLanguage.ts): the play card installing while the
// servers are checked, and the drawer with its Public Test notice.
import { manifest } from './harness/defaults';
import { describeEveryLanguage } from './harness/everyLanguage';

describeEveryLanguage('Public Test in every language', [
  {
    name: 'Public Test installing while the servers are checked, and its drawer',
    options: {
      answers: {
        get_branch: { ok: 'public_test' },
        check_for_update: { ok: { kind: 'not_installed', manifest: manifest('1.5.0') } },
        check_server_status: { hold: true },
        start_update: { hold: true },
      },
    },
    show: async (app, look) => {
      await app.page.locator('.play-card__button:enabled').dispatchEvent('click');
      await app.waitForHeld('start_update');
      await app.emit('update-progress', { bytes_downloaded: 524_288, total_bytes: 1_048_576, phase: 'download' });
      await app.page.locator('.play-card__progress').waitFor();
      await look('main screen');
      await app.openSettings();
      await app.page.locator('.settings-notice').waitFor();
      await look('drawer');
      await app.page.keyboard.press('Escape');
    },
  },
]);
