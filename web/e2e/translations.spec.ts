// The page signed out, in every language (see harness/everyLanguage.ts): the play card, the branch
// switch, the tiles and the footer on Internal Test, the bell's invitation and the sign-in dialog
// there, and every kind of the error banner.
import { describeEveryLanguage } from './harness/everyLanguage';
import { failSignIn } from './harness/players';

describeEveryLanguage('the page signed out in every language', [
  {
    name: "Internal Test without a build, with a news banner, playtime and a message; the bell's invitation and signing in there",
    options: {
      answers: {
        get_branch: { ok: 'test' },
        is_dev_mode_unlocked: { ok: true },
        player_login: { err: 'invalid email or password' },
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
      await app.page.locator('.tool-anchor > .tool-button').first().click();
      await app.page.locator('.bell-panel__invite').waitFor();
      await look('bell with its invitation');
      await app.page.locator('.bell-panel__invite').click();
      await failSignIn(app.page);
      await look('sign-in dialog with its notice and error');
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
]);
