import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const be: LocaleTable = {
  chat: {
    unread_one: '{{count}} непрачытанае паведамленне',
    unread_few: '{{count}} непрачытаныя паведамленні',
    unread_many: '{{count}} непрачытаных паведамленняў',
    unread_other: '{{count}} непрачытанага паведамлення',
  },
};
