import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const bg: LocaleTable = {
  chat: {
    unread_one: '{{count}} непрочетено съобщение',
    unread_other: '{{count}} непрочетени съобщения',
  },
};
