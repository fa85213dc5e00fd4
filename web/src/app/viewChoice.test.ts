import { expect, it } from 'vitest';
import { isToastView } from './viewChoice';

it.each([
  ['brimvale://localhost/index.html?view=toast', true],
  ['brimvale://localhost/index.html?view=Toast', false],
  ['brimvale://localhost/index.html?view=toasts', false],
  ['brimvale://localhost/index.html?view=main&view=toast', false],
  ['brimvale://localhost/index.html?view=toast&view=main', true],
  ['brimvale://localhost/index.html?view=main#/toast', true],
  ['brimvale://localhost/index.html?view=%74oast', true],
  ['brimvale://localhost/index.html', false],
])('%s -> toast view %s', (href, toast) => expect(isToastView(href)).toBe(toast));
