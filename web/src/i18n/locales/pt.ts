import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const pt: LocaleTable = {
  chat: {
    unread_one: '{{count}} mensagem não lida',
    unread_many: '{{count}} mensagens não lidas',
    unread_other: '{{count}} mensagens não lidas',
  },
};
