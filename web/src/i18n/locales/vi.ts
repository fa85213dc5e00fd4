import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const vi: LocaleTable = {
  chat: {
    unread_other: '{{count}} tin nhắn chưa đọc',
  },
};
