import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const de: LocaleTable = {
  chat: {
    unread_one: '{{count}} ungelesene Nachricht',
    unread_other: '{{count}} ungelesene Nachrichten',
  },
};
