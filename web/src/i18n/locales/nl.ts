import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const nl: LocaleTable = {
  chat: {
    unread_one: '{{count}} ongelezen bericht',
    unread_other: '{{count}} ongelezen berichten',
  },
};
