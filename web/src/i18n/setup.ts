// Translation set-up, run once at page load before anything renders. The tables
// are part of the bundle, so initialisation completes synchronously.
import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import { detectInitialLanguage } from './languages';
import { tables } from './locales';

export const resources = Object.fromEntries(
  Object.entries(tables).map(([code, table]) => [code, { translation: table }]),
);

// The document speaks the page's language, so that the web view picks fonts, hyphenation and
// spelling for it: from the first render (the set-up below announces the language it starts in)
// and on every change.
i18n.on('languageChanged', (language: string) => {
  document.documentElement.lang = language;
});

void i18n.use(initReactI18next).init({
  resources,
  lng: detectInitialLanguage(),
  fallbackLng: 'en',
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
});

export default i18n;
