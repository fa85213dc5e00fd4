// The page in every language: nothing left in English where the language has a text of its own, no
// key shown in place of its text, and no text running out of its control, at the main window's
// initial and smallest sizes. A scene opens the page in one state and walks it through the screens
// to look at; it runs once per language, on one page reloaded into each.
import { availableParallelism } from 'node:os';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { flatten, keptInEnglish, tables } from '../../src/i18n/locales';
import type { LanguageCode } from '../../src/i18n/languages';
import { openLauncher, useBrowser, windowSizes, type Launcher, type OpenOptions } from './launcher';
import { pageLayoutProblems, tableTextPatterns } from './layout';

export interface LanguageScene {
  name: string;
  options: OpenOptions;
  /** Runs on the page once it is open, before the first language (routes, permissions). */
  prepare?: (app: Launcher) => Promise<void>;
  /** Brings the page into each state to look at, calling `look` with its name in each. */
  show: (app: Launcher, look: (what: string) => Promise<void>) => Promise<void>;
}

// English as the page opens, then the longest texts first.
const languages: LanguageCode[] = ['en', 'de', 'fr', 'ru', 'uk', 'be', 'bg', 'tl', 'pl', 'es', 'pt', 'it', 'nl', 'vi', 'zh'];

const english = flatten(tables.en);
const kept = new Set<string>(keptInEnglish);
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// A key shown as text: a dotted path starting with one of the tables' group names.
const KEY = new RegExp(`^(${[...Object.keys(tables.en), 'browser'].join('|')})(\\.[a-z_]+)+$`);
// Asked for with their English text as the default, and held by no table: English everywhere.
const UNTRANSLATED = { within: '.in-app-browser__bar', texts: ['Back', 'Open externally'] };

/**
 * The English texts that must not show in `code`: each as a pattern over a whole shown text, its
 * placeholders standing for any value. Texts the language writes the same way are left out, and
 * so are texts with too little of their own to tell apart ("{{n}}m").
 */
function englishLeftovers(code: LanguageCode): [string, RegExp][] {
  if (code === 'en') return [];
  const own = flatten(tables[code]);
  return [...english]
    .filter(([key, text]) => !kept.has(key) && own.get(key) !== text)
    .map(([key, text]) => [key, text as string] as const)
    .filter(([, text]) => text.replace(/\{\{\w+\}\}/g, '').replace(/[^\p{L}]/gu, '').length >= 4)
    .map(([key, text]) => [key, new RegExp(`^${escape(text).replace(/\\\{\\\{\w+\\\}\\\}/g, '.+?')}$`, 'u')]);
}

/** Every shown text and every label of the page, each as it stands. */
function shownTexts(untranslated: typeof UNTRANSLATED): string[] {
  const texts: string[] = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (!el.checkVisibility()) continue;
    const own: string[] = [];
    for (const node of el.childNodes) if (node.nodeType === Node.TEXT_NODE && node.textContent!.trim()) own.push(node.textContent!.trim());
    for (const name of ['aria-label', 'title', 'placeholder', 'alt', 'data-label']) {
      const value = el.getAttribute(name)?.trim();
      if (value) own.push(value);
    }
    const exempt = el.closest(untranslated.within) ? untranslated.texts : [];
    texts.push(...own.filter((text) => !exempt.includes(text)));
  }
  return texts;
}

/** What is wrong with the page as it stands, in the shown language, at both window sizes. */
async function problemsIn(app: Launcher, code: LanguageCode, what: string): Promise<string[]> {
  const leftovers = englishLeftovers(code);
  const shown = await app.page.evaluate(shownTexts, UNTRANSLATED);
  const problems = [
    ...shown.flatMap((text) => leftovers.filter(([, p]) => p.test(text)).map(([key]) => `${key} shows in English: "${text}"`)),
    ...shown.filter((text) => KEY.test(text)).map((text) => `the key ${text} shows as text`),
  ];
  const tableTexts = tableTextPatterns(code);
  // The size the page has first, then the other one, where the walk goes on: one resize a look.
  const now = app.page.viewportSize();
  const sizes = [...windowSizes].sort((a) => (a.width === now?.width && a.height === now?.height ? -1 : 1));
  for (const [i, size] of sizes.entries()) {
    if (i > 0) await app.page.setViewportSize(size);
    problems.push(...(await pageLayoutProblems(app.page, { tableTexts })).map((p) => `${size.width}×${size.height}: ${p}`));
  }
  return [...new Set(problems)].map((p) => `${what}: ${p}`);
}

// The languages of a scene are shared out among this many pages, which walk at the same time (each
// page has a renderer process of its own), a language in every PAGES on the same page: a page for
// each processor the test run granted this file (BRIMVALE_TEST_PROCESSORS; by hand, those this
// process may use) but one, which Chromium's own process, Vitest and the page server share; at least
// one, at most three. (On two busy processors, one run each: one page walked a file in 205 s, two
// pages in 323 s.)
const granted = Number(process.env.BRIMVALE_TEST_PROCESSORS) || availableParallelism();
const PAGES = Math.max(1, Math.min(3, granted - 1));
const shares = Array.from({ length: PAGES }, (_, i) => languages.filter((_, j) => j % PAGES === i));

/**
 * One group per scene, one test per language: each of the scene's pages is opened once and
 * reloaded into each of its languages in turn, so that a fault names its language and a slow walk
 * has its own time limit.
 */
export function describeEveryLanguage(title: string, scenes: LanguageScene[]) {
  useBrowser();
  describe.each(scenes.map((scene) => [scene.name, scene] as const))(`${title}: %s`, (_, scene) => {
    for (const share of shares) {
      describe(share.join(' '), { concurrent: true }, () => {
        let app: Launcher;
        // The page opens in English, ready for its first walk; every other walk starts with a reload.
        let fresh = false;
        // The scene's pages open side by side, each starting a renderer.
        beforeAll(async () => {
          app = await openLauncher({ viewport: windowSizes[0], stillMotion: true, ...scene.options });
          await scene.prepare?.(app);
          fresh = true;
        }, 120_000);
        afterAll(async () => app?.close());

        // One page's walks one after the other.
        it.sequential.each(share)(
          '%s',
          async (code) => {
            if (code !== 'en' || !fresh) {
              await app.page.evaluate((c) => localStorage.setItem('brimvale_locale_override', c), code);
              await app.page.reload();
            }
            fresh = false;
            const problems: string[] = [];
            await scene.show(app, async (what) => {
              problems.push(...(await problemsIn(app, code, what)));
            });
            expect(problems).toEqual([]);
          },
          // a walk through several screens, each looked at in two sizes
          180_000,
        );
      });
    }
  });
}
