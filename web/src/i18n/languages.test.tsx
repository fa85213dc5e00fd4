import './setup';
import i18n from 'i18next';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { en } from './locales/en';
import { LOCALE_STORAGE_KEY, detectInitialLanguage, supportedLanguages } from './languages';
import { LanguagePicker } from './LanguagePicker';

// Read once the set-up has run: a fresh document has no language of its own.
const documentLanguageAtStart = document.documentElement.lang;

beforeEach(() => localStorage.clear());
afterEach(async () => {
  vi.restoreAllMocks();
  delete window.__brimvaleOsLocale;
  await act(() => i18n.changeLanguage('en'));
});

describe('chat.unread plural forms', () => {
  it.each([
    ['en', 1, '1 unread message'], ['en', 0, '0 unread messages'],
    ['vi', 1, '1 tin nhắn chưa đọc'], ['zh', 1, '1 条未读消息'],
    ['fr', 0, '0 message non lu'], ['pt', 0, '0 mensagem não lida'], ['fr', 1_000_000, '1000000 messages non lus'],
    ['ru', 21, '21 непрочитанное сообщение'], ['ru', 3, '3 непрочитанных сообщения'], ['ru', 11, '11 непрочитанных сообщений'],
    ['ru', 1.5, '1.5 непрочитанного сообщения'],
    ['pl', 22, '22 nieprzeczytane wiadomości'], ['pl', 21, '21 nieprzeczytanych wiadomości'],
    ['uk', 2, '2 непрочитані повідомлення'], ['be', 5, '5 непрачытаных паведамленняў'],
    ['de', 2, '2 ungelesene Nachrichten'], ['tl', 1, '1 hindi pa nababasang mensahe'],
  ])('%s, %d -> %s', (lng, count, text) => {
    expect(i18n.t('chat.unread', { lng, count })).toBe(text);
  });

  it('falls back to English for a language without a table and inserts values as they are', () => {
    expect(i18n.t('hero.action.play', { lng: 'sv' })).toBe('Play');
    expect(i18n.t('login.success', { lng: 'en', name: '<b>&Ann' })).toBe('Signed in — alerts on for <b>&Ann');
    expect(i18n.t('browser.back', { defaultValue: 'Back' })).toBe('Back');
  });

  it('the English table holds 199 keys in 15 groups', () => {
    const count = (o: object): number => Object.values(o).reduce((n, v) => n + (typeof v === 'string' ? 1 : count(v)), 0);
    expect(Object.keys(en)).toHaveLength(15);
    expect(count(en)).toBe(199);
  });
});

describe('detectInitialLanguage', () => {
  const browser = (tag: string) => vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag);

  it.each([
    ['pt-PT', null, undefined, 'pt'],
    ['fil-PH', null, undefined, 'en'],
    ['fr-FR', 'EN', undefined, 'fr'],
    ['fr-FR', 'de', undefined, 'de'],
    ['fr-FR', null, 'es-MX', 'es'],
    ['fr-FR', null, 'xx-YY', 'fr'],
    ['', null, undefined, 'en'],
  ])('browser %s, stored %s, OS %s -> %s', (tag, stored, os, expected) => {
    browser(tag);
    if (stored) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    if (os) window.__brimvaleOsLocale = os;
    expect(detectInitialLanguage()).toBe(expected);
  });

  it('goes on detecting when the page storage cannot be read', () => {
    browser('it-IT');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(detectInitialLanguage()).toBe('it');
  });
});

describe('the document language', () => {
  it('is the page language from the set-up on, and follows every change', async () => {
    expect(documentLanguageAtStart).toBe('en');
    for (const { code } of [...supportedLanguages].reverse()) {
      await act(() => i18n.changeLanguage(code));
      expect(document.documentElement.lang).toBe(code);
    }
  });
});

describe('LanguagePicker', () => {
  const renderPicker = () => render(<I18nextProvider i18n={i18n}><LanguagePicker /></I18nextProvider>);

  it('lists the fifteen languages in order, marks the current one, and a choice changes and stores the language', async () => {
    renderPicker();
    const row = screen.getByRole('button', { name: /Language/ });
    expect(row.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(row);
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(supportedLanguages.map((l) => l.name));
    expect(screen.getByRole('option', { selected: true }).textContent).toBe('English');

    await act(async () => fireEvent.click(screen.getByRole('option', { name: 'Deutsch' })));
    expect(i18n.language).toBe('de');
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('de');
    expect(screen.queryByRole('listbox')).toBeNull();
    // the picker itself follows at once
    expect(screen.getByRole('button', { name: /Sprache/ }).textContent).toContain('Deutsch');
  });

  it('still changes the language when the choice cannot be stored', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    renderPicker();
    fireEvent.click(screen.getByRole('button', { name: /Language/ }));
    await act(async () => fireEvent.click(screen.getByRole('option', { name: 'Polski' })));
    expect(i18n.language).toBe('pl');
  });
});
