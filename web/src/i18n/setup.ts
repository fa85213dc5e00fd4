// Translation set-up, run once at page load before anything renders. The tables
// are part of the bundle, so initialisation completes synchronously.
import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import { detectInitialLanguage } from './languages';
import { tables } from './locales';

export const resources = Object.fromEntries(
  Object.entries(tables).map(([code, table]) => [code, { translation: table }]),
);

void i18n.use(initReactI18next).init({
  resources,
  lng: detectInitialLanguage(),
  fallbackLng: 'en',
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
});

export default i18n;
