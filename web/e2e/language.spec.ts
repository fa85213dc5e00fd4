import { afterEach, describe, expect, it } from 'vitest';
import { supportedLanguages } from '../src/i18n/languages';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const documentLanguage = () => app.page.evaluate(() => document.documentElement.lang);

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

  it('keeps the stored choice across a reload and renders in it, the document speaking it too', async () => {
    app = await openLauncher({ locale: 'en-US' });
    expect(await requestedLanguage()).toBe('en');
    await app.page.evaluate(() => localStorage.setItem('brimvale_locale_override', 'uk'));
    await app.page.reload();
    expect(await requestedLanguage()).toBe('uk');
    await app.page.getByRole('button', { name: 'Грати' }).waitFor();
    await expect(documentLanguage()).resolves.toBe('uk');
  });
});

// The document's language is the page's, so that the web view picks the fonts and hyphenation for it.
describe('the document language', () => {
  it.each(supportedLanguages.map((l) => l.code))('is %s when the page starts in it', async (code) => {
    app = await openLauncher({ locale: code === 'en' ? 'de-DE' : 'en-US', storage: { brimvale_locale_override: code } });
    expect(await requestedLanguage()).toBe(code);
    await expect(documentLanguage()).resolves.toBe(code);
  });

  it('follows every choice in the picker, and the toast view speaks the page language as well', async () => {
    app = await openLauncher();
    await app.openSettings();
    for (const [name, code] of [['Deutsch', 'de'], ['中文', 'zh'], ['Filipino', 'tl'], ['English', 'en']]) {
      await app.page.locator('.language-picker__row').click();
      await app.page.getByRole('option', { name, exact: true }).click();
      await expect(documentLanguage()).resolves.toBe(code);
    }
    await app.close();
    app = await openLauncher({ query: '?view=toast', answers: { toast_window_ready: { ok: [] } }, storage: { brimvale_locale_override: 'vi' } });
    await expect.poll(() => documentLanguage(), { timeout: 30_000 }).toBe('vi');
  });
});
