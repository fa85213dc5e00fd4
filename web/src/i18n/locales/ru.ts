import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const ru: LocaleTable = {
  chat: {
    unread_one: '{{count}} непрочитанное сообщение',
    unread_few: '{{count}} непрочитанных сообщения',
    unread_many: '{{count}} непрочитанных сообщений',
    unread_other: '{{count}} непрочитанного сообщения',
  },
};
