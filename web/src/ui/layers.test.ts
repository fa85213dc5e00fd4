import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { closeLayer, openLayer, openLayers, wasTopAt, type Layer } from './layers';

// The main screen's shape, reduced to what the layers care about: dialogs inside the main column,
// beside it, inside the drawer, and in a portal under <body>.
const PAGE = `
  <div id="root"><div id="app">
    <header id="header"><button id="settings">Settings</button></header>
    <main id="main"><section id="news"><div id="card" tabindex="0"></div><div id="reader"></div></section></main>
    <div id="backdrop"></div>
    <div id="drawer"><div id="head"></div><div id="body"><button id="reset">Reset</button></div><div id="sheet"></div></div>
    <div id="toast" data-status-layer=""></div>
    <div id="login"></div>
  </div></div>
  <script></script>`;

const el = (id: string) => document.getElementById(id);
const inert = () => Array.from(document.querySelectorAll('[inert]'), (e) => e.id).sort();
/** Opens a layer of the elements with these ids; one not on the page comes in a portal under <body>. */
const layer = (ids: string[], statusAbove = false) => {
  for (const id of ids) if (!el(id)) document.body.append(Object.assign(document.createElement('div'), { id }));
  return openLayer({ roots: () => ids.map(el), statusAbove });
};

beforeEach(() => {
  document.body.innerHTML = PAGE;
});
afterEach(() => {
  for (const open of [...openLayers()].reverse()) closeLayer(open);
});

describe('modal layers', () => {
  it.each<[string, [string[], boolean][], string[]]>([
    ['the news reader, inside the main column', [[['reader'], true]], ['backdrop', 'card', 'drawer', 'header', 'login']],
    ['the sign-in dialog, which covers the toast', [[['login'], false]], ['backdrop', 'drawer', 'header', 'main', 'toast']],
    ['the drawer with its backdrop', [[['backdrop', 'drawer'], true]], ['header', 'login', 'main']],
    [
      'a question inside the drawer',
      [
        [['backdrop', 'drawer'], true],
        [['backdrop', 'sheet'], true],
      ],
      ['body', 'head', 'header', 'login', 'main'],
    ],
    [
      'developer mode in a portal over the drawer',
      [
        [['backdrop', 'drawer'], true],
        [['dev'], false],
      ],
      ['root'],
    ],
  ])('%s: everything beside the top layer is inert, and nothing else', (_, layers, expected) => {
    for (const [ids, statusAbove] of layers) layer(ids, statusAbove);
    expect(inert()).toEqual(expected);
  });

  it('closing the top layer gives the one below its own inert part back; closing the last leaves only what was inert before', () => {
    el('login')!.setAttribute('inert', ''); // inert of its own, like a closed drawer
    const drawer = layer(['backdrop', 'drawer'], true);
    const dev = layer(['dev']);
    expect(inert()).toEqual(['login', 'root']);
    el('dev')!.remove();
    closeLayer(dev);
    expect(inert()).toEqual(['header', 'login', 'main']);
    closeLayer(drawer);
    expect(inert()).toEqual(['login']);
    expect(openLayers()).toEqual([]);
  });

  it('a layer closed under another one leaves the top one as it is', () => {
    const drawer = layer(['backdrop', 'drawer'], true);
    layer(['dev']);
    closeLayer(drawer);
    expect(inert()).toEqual(['root']);
  });

  it('whatever appears beside an open layer is made inert too, but for the toast over the reader', async () => {
    const add = (parent: string, id: string, status = false) => {
      const added = Object.assign(document.createElement('div'), { id });
      if (status) added.setAttribute('data-status-layer', '');
      el(parent)!.append(added);
    };
    const login = layer(['login']);
    el('toast')!.remove();
    add('app', 'toast2', true);
    add('app', 'banner');
    await Promise.resolve();
    expect(inert()).toEqual(['backdrop', 'banner', 'drawer', 'header', 'main', 'toast2']);
    closeLayer(login);

    layer(['reader'], true);
    add('main', 'notice');
    add('app', 'toast3', true);
    await Promise.resolve();
    expect(inert()).toEqual(['backdrop', 'banner', 'card', 'drawer', 'header', 'login', 'notice']);
  });

  it('notes the focused element as the opener, and the open layer that held it', () => {
    el('settings')!.focus();
    const drawer = layer(['backdrop', 'drawer'], true);
    el('reset')!.focus();
    const sheet: Layer = openLayer({ roots: () => [el('backdrop'), el('sheet')], opener: el('reset') });
    expect([drawer.opener?.id, drawer.from]).toEqual(['settings', null]);
    expect([sheet.opener?.id, sheet.from]).toEqual(['reset', drawer]);
    expect(sheet.place).toEqual({ parent: el('body'), index: 0 });
  });

  it('a key press belongs to the layer on top as it began, also for a handler that runs after an earlier one closed that layer', () => {
    const chat = layer(['backdrop', 'drawer']);
    const login = layer(['login']);
    const seen: string[] = [];
    const listen = (name: string, own: Layer, close: boolean) => {
      const onKey = (e: KeyboardEvent) => {
        if (!wasTopAt(own, e)) return;
        seen.push(name);
        if (close) closeLayer(own);
      };
      document.addEventListener('keydown', onKey);
      return () => document.removeEventListener('keydown', onKey);
    };
    const stops = [listen('login', login, true), listen('chat', chat, false)];
    const press = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    press();
    expect(seen).toEqual(['login']);
    press();
    expect(seen).toEqual(['login', 'chat']);
    for (const stop of stops) stop();
  });
});

