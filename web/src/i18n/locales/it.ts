import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const it: LocaleTable = {
  chat: {
    unread_one: '{{count}} messaggio non letto',
    unread_many: '{{count}} messaggi non letti',
    unread_other: '{{count}} messaggi non letti',
  },
};
