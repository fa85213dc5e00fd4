// The main screen in every language: nothing left in English where the language has a text of
// its own, and no text running out of its control, at the main window's initial and smallest
// sizes. A new screen or state is one more entry in `scenes`.
import { describe, expect, it } from 'vitest';
import { flatten, keptInEnglish, tables } from '../src/i18n/locales';
import type { LanguageCode } from '../src/i18n/languages';
import { installed, manifest } from './harness/defaults';
import { openLauncher, useBrowser, windowSizes, type Launcher, type OpenOptions } from './harness/launcher';

useBrowser();

interface Scene {
  name: string;
  options: OpenOptions;
  /** Brings the page into the state to look at. */
  show: (app: Launcher) => Promise<void>;
}

const scenes: Scene[] = [
  {
    name: 'Internal Test without a build, with a news banner, playtime and a message',
    options: {
      answers: {
        get_branch: { ok: 'test' },
        check_for_update: { ok: { kind: 'not_installed', manifest: null } },
        fetch_news: { err: 'HTTP error: 502' },
        get_playtime_stats: { ok: { total_seconds: 12_000, last_played_at: '2025-03-09T11:00:00Z' } },
      },
    },
    show: async (app) => {
      await app.page.locator('[role=alert][data-kind=network_news]').waitFor();
      await app.page.locator('.play-card__playtime').waitFor();
      await app.emit('game-exited', { exit_code: 1 });
      await app.page.getByRole('status').waitFor();
    },
  },
  {
    name: 'Public Test installing while the servers are checked',
    options: {
      answers: {
        get_branch: { ok: 'public_test' },
        check_for_update: { ok: { kind: 'not_installed', manifest: manifest('1.5.0') } },
        check_server_status: { hold: true },
        start_update: { hold: true },
      },
    },
    show: async (app) => {
      await app.page.locator('.play-card__button:enabled').dispatchEvent('click');
      await app.waitForHeld('start_update');
      await app.emit('update-progress', { bytes_downloaded: 524_288, total_bytes: 1_048_576, phase: 'download' });
      await app.page.locator('.play-card__progress').waitFor();
    },
  },
  {
    name: 'Dev offline with an installed build and the servers down',
    options: {
      answers: {
        get_branch: { ok: 'dev' },
        check_for_update: { ok: { kind: 'network_error', message: 'HTTP error: timed out', installed: installed('1.4.2') } },
        check_server_status: { ok: { online: false, branch: 'dev', host: '127.0.0.1:7777', player_count: null, stale: false } },
      },
    },
    show: async (app) => {
      await app.page.locator('[role=alert][data-kind=network_status]').waitFor();
      await app.page.locator('.play-card__server-dot.is-offline').waitFor();
    },
  },
  {
    name: 'the launcher update gate after a failed update',
    options: {
      answers: {
        check_launcher_update: { ok: { version: '0.6.0', current_version: '0.5.13', notes: '', date: null } },
        apply_launcher_update: { err: 'signature verification failed' },
      },
    },
    show: async (app) => {
      await app.page.locator('.gate__retry').waitFor();
    },
  },
];

// English as the page opens, then the longest texts first.
const languages: LanguageCode[] = ['en', 'de', 'fr', 'ru', 'uk', 'be', 'bg', 'tl', 'pl', 'es', 'pt', 'it', 'nl', 'vi', 'zh'];

const english = flatten(tables.en);
const kept = new Set<string>(keptInEnglish);
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * The English texts that must not show in `code`: each as a pattern over a whole shown text, its
 * placeholders standing for any value. Texts the language writes the same way are left out, and
 * so are texts with too little of their own to tell apart ("{{n}}m").
 */
function englishLeftovers(code: LanguageCode): [string, string][] {
  if (code === 'en') return [];
  const own = flatten(tables[code]);
  return [...english]
    .filter(([key, text]) => !kept.has(key) && own.get(key) !== text)
    .map(([key, text]) => [key, text as string] as const)
    .filter(([, text]) => text.replace(/\{\{\w+\}\}/g, '').replace(/[^\p{L}]/gu, '').length >= 4)
    .map(([key, text]) => [key, `^${escape(text).replace(/\\\{\\\{\w+\\\}\\\}/g, '.+?')}$`]);
}

/** Every shown text and every label of the page, each as it stands. */
function shownTexts(): string[] {
  const texts: string[] = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (!el.checkVisibility()) continue;
    for (const node of el.childNodes) if (node.nodeType === Node.TEXT_NODE && node.textContent!.trim()) texts.push(node.textContent!.trim());
    for (const name of ['aria-label', 'title', 'placeholder', 'alt', 'data-label']) {
      const value = el.getAttribute(name)?.trim();
      if (value) texts.push(value);
    }
  }
  return texts;
}

/**
 * Texts that leave their control or the window, are cut, or lie under a badge: each text must sit
 * inside its control (the nearest button, link, or element with a background, border or clipping)
 * and inside every clipping element around it; an element cut with an ellipsis must not be cut;
 * an absolutely placed badge or chip must not cover another text, or the room kept for a text.
 */
function layoutProblems(): string[] {
  const problems: string[] = [];
  const slack = 0.5;
  const name = (el: Element) => `${el.tagName.toLowerCase()}${el.className ? `.${String(el.className).trim().split(/\s+/).join('.')}` : ''}`;
  const isBox = (el: Element) => {
    const s = getComputedStyle(el);
    if (s.display === 'inline') return false; // an inline element has no box of its own to measure
    return (
      el.matches('button, a, input, textarea, select, [role=button]') ||
      s.backgroundColor !== 'rgba(0, 0, 0, 0)' ||
      s.backgroundImage !== 'none' ||
      parseFloat(s.borderTopWidth) + parseFloat(s.borderLeftWidth) > 0 ||
      s.overflowX !== 'visible'
    );
  };
  const paddingBox = (el: Element) => {
    const r = el.getBoundingClientRect();
    return { left: r.left + el.clientLeft, top: r.top + el.clientTop, right: r.left + el.clientLeft + el.clientWidth, bottom: r.top + el.clientTop + el.clientHeight };
  };
  const contentBox = (el: Element) => {
    const s = getComputedStyle(el);
    const p = paddingBox(el);
    return {
      left: p.left + parseFloat(s.paddingLeft),
      top: p.top + parseFloat(s.paddingTop),
      right: p.right - parseFloat(s.paddingRight),
      bottom: p.bottom - parseFloat(s.paddingBottom),
    };
  };
  type Box = { left: number; top: number; right: number; bottom: number };
  const outside = (r: Box, box: Box, vertical = true) =>
    r.left < box.left - slack || r.right > box.right + slack || (vertical && (r.top < box.top - slack || r.bottom > box.bottom + slack));
  const overlap = (a: Box, b: Box) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
  // A cut-short line reports itself; its hidden end may lie anywhere.
  const cutShort = (el: Element | null) => {
    for (let a = el; a; a = a.parentElement) if (getComputedStyle(a).textOverflow === 'ellipsis') return true;
    return false;
  };
  const floating = (el: Element | null) => {
    for (let a = el; a; a = a.parentElement) if (getComputedStyle(a).position === 'fixed') return true;
    return false;
  };

  const viewport = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > viewport) problems.push(`the page is ${document.documentElement.scrollWidth}px wide in a ${viewport}px window`);

  const texts: { text: string; el: Element; rects: DOMRect[] }[] = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent!.trim();
    const el = node.parentElement!;
    if (!text || !el.checkVisibility({ visibilityProperty: true })) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    texts.push({ text, el, rects });
    let box: Element | null = el;
    while (box && box !== document.body && !isBox(box)) box = box.parentElement;
    for (const r of rects) {
      if (r.left < -slack || r.right > viewport + slack) problems.push(`"${text}" runs out of the window`);
      if (box && box !== document.body && outside(r, paddingBox(box))) problems.push(`"${text}" runs out of ${name(box)}`);
      for (let a: Element | null = el; a && a !== document.body; a = a.parentElement) {
        const overflow = getComputedStyle(a).overflowX;
        if (a !== box && overflow !== 'visible' && outside(r, paddingBox(a), overflow === 'hidden' || overflow === 'clip'))
          problems.push(`"${text}" is cut by ${name(a)}`);
      }
    }
  }

  for (const el of document.body.querySelectorAll('*')) {
    if (!el.checkVisibility({ visibilityProperty: true })) continue;
    const s = getComputedStyle(el);
    if (s.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth) problems.push(`"${el.textContent}" is cut short in ${name(el)}`);
    if (s.position !== 'absolute' || !el.textContent!.trim()) continue;
    // A badge or chip: clear of every other text, and of the room a cut-short line keeps free.
    const badge = el.getBoundingClientRect();
    for (const t of texts)
      if (!el.contains(t.el) && !floating(t.el) && !cutShort(t.el) && t.rects.some((r) => overlap(r, badge)))
        problems.push(`${name(el)} covers "${t.text}"`);
    for (const line of el.parentElement?.querySelectorAll('*') ?? [])
      if (!el.contains(line) && !line.contains(el) && getComputedStyle(line).textOverflow === 'ellipsis' && overlap(contentBox(line), badge))
        problems.push(`${name(el)} covers the room of ${name(line)}`);
  }
  return [...new Set(problems)];
}

/** What is wrong with the page as it stands, in the shown language, at both window sizes. */
async function problemsIn(app: Launcher, code: LanguageCode): Promise<string[]> {
  const leftovers = englishLeftovers(code);
  const shown = await app.page.evaluate(shownTexts);
  const problems = [
    ...shown.flatMap((text) => leftovers.filter(([, p]) => new RegExp(p, 'u').test(text)).map(([key]) => `${key} shows in English: "${text}"`)),
    ...shown.filter((text) => /^[a-z_]+(\.[a-z_]+)+$/.test(text)).map((text) => `the key ${text} shows as text`),
  ];
  for (const size of windowSizes) {
    await app.page.setViewportSize(size);
    await app.page.evaluate(() => document.fonts.ready);
    problems.push(...(await app.page.evaluate(layoutProblems)).map((p) => `${size.width}×${size.height}: ${p}`));
  }
  return [...new Set(problems)];
}

describe('the main screen in every language', () => {
  // One page per scene, reloaded into each language: far cheaper than a new page each time.
  it.each(scenes.map((scene) => [scene.name, scene] as const))(
    '%s',
    async (_, scene) => {
      const app = await openLauncher(scene.options);
      const found: Partial<Record<LanguageCode, string[]>> = {};
      try {
        for (const code of languages) {
          if (code !== 'en') {
            await app.page.setViewportSize(windowSizes[0]);
            await app.page.evaluate((c) => localStorage.setItem('brimvale_locale_override', c), code);
            await app.page.reload();
          }
          await scene.show(app);
          const problems = await problemsIn(app, code);
          if (problems.length) found[code] = problems;
        }
      } finally {
        await app.close();
      }
      expect(found).toEqual({});
    },
    // fifteen page loads, each in up to two sizes
    300_000,
  );
});
