import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const fr: LocaleTable = {
  chat: {
    unread_one: '{{count}} message non lu',
    unread_many: '{{count}} messages non lus',
    unread_other: '{{count}} messages non lus',
  },
};
