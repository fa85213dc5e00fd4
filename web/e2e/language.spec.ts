import { afterEach, describe, expect, it } from 'vitest';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const requestedLanguage = async () => {
  const [news] = await app.waitForCall('fetch_news');
  const [locale] = await app.waitForCall('set_active_locale');
  const [push] = await app.waitForCall('refresh_push_feed');
  expect(locale.args.lang).toBe(news.args.lang);
  expect(push.args.lang).toBe(news.args.lang);
  return news.args.lang;
};

describe('language at start', () => {
  it.each([
    ['pt-PT', undefined, 'pt'],
    ['zh-TW', undefined, 'zh'],
    ['en-GB', undefined, 'en'],
    ['fil-PH', undefined, 'en'],
    ['fr-FR', 'de', 'de'],
    ['fr-FR', 'EN', 'fr'],
    ['fr-FR', 'xx', 'fr'],
  ])('browser %s with stored %s starts in %s', async (locale, stored, expected) => {
    app = await openLauncher({ locale, storage: stored ? { brimvale_locale_override: stored } : undefined });
    expect(await requestedLanguage()).toBe(expected);
  });

  it('keeps the stored choice across a reload and renders in it, leaving the document language alone', async () => {
    app = await openLauncher({ locale: 'en-US' });
    expect(await requestedLanguage()).toBe('en');
    await app.page.evaluate(() => localStorage.setItem('brimvale_locale_override', 'uk'));
    await app.page.reload();
    expect(await requestedLanguage()).toBe('uk');
    await app.page.getByRole('button', { name: 'Грати' }).waitFor();
    await expect(app.page.evaluate(() => document.documentElement.lang)).resolves.toBe('en');
  });
});
