import type { LocaleTable } from './table';

// Texts this table does not hold yet fall back to English.
export const es: LocaleTable = {
  chat: {
    unread_one: '{{count}} mensaje sin leer',
    unread_many: '{{count}} mensajes sin leer',
    unread_other: '{{count}} mensajes sin leer',
  },
};
