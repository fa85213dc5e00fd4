// The main screen in every language (see harness/everyLanguage.ts): the play card in its states,
// the branch switch, the tiles, the news heading, the footer, the update gate and every kind of the
// error banner.
import { installed, manifest } from './harness/defaults';
import { describeEveryLanguage } from './harness/everyLanguage';

describeEveryLanguage('the main screen in every language', [
  {
    name: 'Internal Test without a build, with a news banner, playtime and a message',
    options: {
      answers: {
        get_branch: { ok: 'test' },
        check_for_update: { ok: { kind: 'not_installed', manifest: null } },
        fetch_news: { err: 'HTTP error: 502' },
        get_playtime_stats: { ok: { total_seconds: 12_000, last_played_at: '2025-03-09T11:00:00Z' } },
      },
    },
    show: async (app, look) => {
      await app.page.locator('[role=alert][data-kind=network_news]').waitFor();
      await app.page.locator('.play-card__playtime').waitFor();
      await app.emit('game-exited', { exit_code: 1 });
      await app.page.getByRole('status').waitFor();
      await look('main screen');
    },
  },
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
  {
    name: 'Dev offline with an installed build and the servers down, and signing in there',
    options: {
      answers: {
        get_branch: { ok: 'dev' },
        is_dev_mode_unlocked: { ok: true },
        check_for_update: { ok: { kind: 'network_error', message: 'HTTP error: timed out', installed: installed('1.4.2') } },
        check_server_status: { ok: { online: false, branch: 'dev', host: '127.0.0.1:7777', player_count: null, stale: false } },
      },
    },
    show: async (app, look) => {
      await app.page.locator('[role=alert][data-kind=network_status]').waitFor();
      await app.page.locator('.play-card__server-dot.is-offline').waitFor();
      await look('main screen');
      await app.page.locator('.account-signin').click();
      await app.page.locator('.login-box__notice').waitFor();
      await look('sign-in dialog');
      await app.page.keyboard.press('Escape');
    },
  },
  {
    name: 'every kind of the error banner, one retry after the other',
    options: {
      answers: {
        check_for_update: [
          { err: 'branch token rejected: server returned 401' },
          { err: 'branch not configured on the server' },
          { err: 'test branch token rejected: server returned 401' },
          { err: 'test branch not configured on the server' },
          { err: 'Status check timed out' },
        ],
      },
    },
    show: async (app, look) => {
      for (const kind of ['branch_unauthorized', 'branch_not_configured', 'test_branch_unauthorized', 'test_branch_not_configured', 'network_status']) {
        await app.page.locator(`[role=alert][data-kind=${kind}]`).waitFor();
        await look(`banner ${kind}`);
        if (kind !== 'network_status') await app.page.locator('.error-banner__retry').click();
      }
    },
  },
  {
    name: 'the launcher update gate after a failed update',
    options: {
      answers: {
        check_launcher_update: { ok: { version: '0.6.0', current_version: '0.5.13', notes: '', date: null } },
        apply_launcher_update: { err: 'signature verification failed' },
      },
    },
    show: async (app, look) => {
      await app.page.locator('.gate__retry').waitFor();
      await look('update gate');
    },
  },
]);
