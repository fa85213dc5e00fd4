// Translation set-up, run once at page load before anything renders. The tables
// are part of the bundle, so initialisation completes synchronously.
import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import { detectInitialLanguage } from './languages';
import { en } from './locales/en';
import { uk } from './locales/uk';
import { vi } from './locales/vi';
import { es } from './locales/es';
import { zh } from './locales/zh';
import { pt } from './locales/pt';
import { ru } from './locales/ru';
import { be } from './locales/be';
import { bg } from './locales/bg';
import { pl } from './locales/pl';
import { it } from './locales/it';
import { fr } from './locales/fr';
import { de } from './locales/de';
import { nl } from './locales/nl';
import { tl } from './locales/tl';

const tables = { en, uk, vi, es, zh, pt, ru, be, bg, pl, it, fr, de, nl, tl };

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
