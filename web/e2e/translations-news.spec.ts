// The news in every language (see harness/everyLanguage.ts): the feed opened out, the reader and
// the in-app browser's bar; on the same page, the Dev branch offline and its sign-in notice.
import { installed } from './harness/defaults';
import { describeEveryLanguage } from './harness/everyLanguage';
import { serveOutsideSites } from './harness/news';
import { sampleNews } from './harness/sample-news';

describeEveryLanguage('the news in every language', [
  {
    name: 'Dev offline with an installed build and the servers down, signing in there, and the news',
    options: {
      answers: {
        get_branch: { ok: 'dev' },
        fetch_news: { ok: sampleNews },
        is_dev_mode_unlocked: { ok: true },
        check_for_update: { ok: { kind: 'network_error', message: 'HTTP error: timed out', installed: installed('1.4.2') } },
        check_server_status: { ok: { online: false, branch: 'dev', host: '127.0.0.1:7777', player_count: null, stale: false } },
      },
    },
    prepare: async (app) => {
      await serveOutsideSites(app.context);
    },
    show: async (app, look) => {
      await app.page.locator('[role=alert][data-kind=network_status]').waitFor();
      await app.page.locator('.play-card__server-dot.is-offline').waitFor();
      await look('main screen');
      await app.page.locator('.account-signin').click();
      await app.page.locator('.login-box__notice').waitFor();
      await look('sign-in dialog');
      await app.page.keyboard.press('Escape');

      await app.page.locator('.news-feed__toggle').click();
      await app.page.locator('.news-card').nth(3).waitFor();
      await look('news feed');
      await app.page.locator('.news-card').first().click();
      await app.page.locator('.news-modal').waitFor();
      await look('news reader');
      await app.page.locator('.news-modal a', { hasText: 'wiki' }).click();
      await app.page.frameLocator('iframe').locator('h1').waitFor();
      await look('in-app browser');
      await app.page.locator('.in-app-browser__back').click();
    },
  },
]);
