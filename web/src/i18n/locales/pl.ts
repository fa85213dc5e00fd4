import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const pl: LocaleTable = {
  chat: {
    unread_one: '{{count}} nieprzeczytana wiadomość',
    unread_few: '{{count}} nieprzeczytane wiadomości',
    unread_many: '{{count}} nieprzeczytanych wiadomości',
    unread_other: '{{count}} nieprzeczytanej wiadomości',
  },
};
