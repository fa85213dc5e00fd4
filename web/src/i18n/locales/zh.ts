import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const zh: LocaleTable = {
  chat: {
    unread_other: '{{count}} 条未读消息',
  },
};
