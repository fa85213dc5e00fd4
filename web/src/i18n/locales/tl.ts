import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const tl: LocaleTable = {
  chat: {
    unread_one: '{{count}} hindi pa nababasang mensahe',
    unread_other: '{{count}} hindi pa nababasang mensahe',
  },
};
