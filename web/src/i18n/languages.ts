// The fifteen page languages, how the page picks one at start, and how a
// player's choice is kept across starts.
import i18n from 'i18next';

export const supportedLanguages = [
  { code: 'en', name: 'English' },
  { code: 'uk', name: 'Українська' },
  { code: 'vi', name: 'Tiếng Việt' },
  { code: 'es', name: 'Español' },
  { code: 'zh', name: '中文' },
  { code: 'pt', name: 'Português' },
  { code: 'ru', name: 'Русский' },
  { code: 'be', name: 'Беларуская' },
  { code: 'bg', name: 'Български' },
  { code: 'pl', name: 'Polski' },
  { code: 'it', name: 'Italiano' },
  { code: 'fr', name: 'Français' },
  { code: 'de', name: 'Deutsch' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'tl', name: 'Filipino' },
] as const;

export type LanguageCode = (typeof supportedLanguages)[number]['code'];

export const LOCALE_STORAGE_KEY = 'brimvale_locale_override';

declare global {
  interface Window {
    __brimvaleOsLocale?: unknown;
  }
}

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && supportedLanguages.some((l) => l.code === value);
}

/** "pt-PT" -> "pt"; gives undefined when the primary part is not a page language. */
function primaryCode(tag: unknown): LanguageCode | undefined {
  if (typeof tag !== 'string' || tag === '') return undefined;
  const code = tag.split('-')[0].toLowerCase();
  return isLanguageCode(code) ? code : undefined;
}

export function detectInitialLanguage(): LanguageCode {
  try {
    const stored = window.localStorage.getItem(LOCALE_STORAGE_KEY);
    if (isLanguageCode(stored)) return stored;
  } catch {
    // storage unavailable: go on detecting
  }
  const os = primaryCode(window.__brimvaleOsLocale);
  if (os) return os;
  return primaryCode(typeof navigator === 'undefined' ? undefined : navigator.language) ?? 'en';
}

/** Makes `code` the current language and remembers it for the next start. */
export function chooseLanguage(code: LanguageCode): void {
  void i18n.changeLanguage(code);
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // the choice then holds for this page only
  }
}

/** The picker's current entry for a language tag: its primary part, else English. */
export function languageEntry(language: string | undefined) {
  const code = (language || 'en').split('-')[0];
  return supportedLanguages.find((l) => l.code === code) ?? supportedLanguages[0];
}
