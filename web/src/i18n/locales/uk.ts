import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const uk: LocaleTable = {
  chat: {
    unread_one: '{{count}} непрочитане повідомлення',
    unread_few: '{{count}} непрочитані повідомлення',
    unread_many: '{{count}} непрочитаних повідомлень',
    unread_other: '{{count}} непрочитаного повідомлення',
  },
};
