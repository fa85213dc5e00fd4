// Every language drawn in a real font, at the main window's smallest size: no shown character
// falls to the missing-glyph box (the page embeds no Chinese face, so Chinese must reach the
// system's CJK faces), and Cyrillic headings are drawn in the display stack's Cyrillic face, not
// in whatever the system's generic serif is.
import { afterEach, describe, expect, it } from 'vitest';
import type { LanguageCode } from '../src/i18n/languages';
import { openLauncher, useBrowser, windowSizes, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const minimum = windowSizes[1];

async function openIn(code: LanguageCode): Promise<Launcher> {
  const opened = await openLauncher({ viewport: minimum, stillMotion: true, storage: { brimvale_locale_override: code } });
  await opened.page.locator('.play-card').waitFor();
  return opened;
}

/**
 * The shown characters that are drawn as the missing-glyph box, as "character U+XXXX in <font>",
 * plus what the detector says of two probes. Each character is drawn alone on a canvas in its
 * element's face and compared, pixel for pixel and by advance, with code points that no font maps
 * (drawn as the box of whichever face the stack falls back to): a character drawn the same way is
 * a box. The faces are loaded for exactly those characters first, so no fallback is drawn while a
 * file is still on its way.
 */
function boxedCharacters(): Promise<{ boxed: string[]; probes: { unassigned: boolean; latin: boolean } }> {
  const seen = new Map<string, Set<string>>();
  const SKIP = /[\p{Z}\p{Cc}\p{Cf}\p{M}]/u;
  const note = (el: Element, text: string | null | undefined) => {
    if (!text?.trim()) return;
    const s = getComputedStyle(el);
    const font = `${s.fontStyle} ${s.fontWeight} 40px ${s.fontFamily}`;
    const chars = seen.get(font) ?? new Set<string>();
    for (const c of text) if (!SKIP.test(c)) chars.add(c);
    seen.set(font, chars);
  };
  for (const el of document.body.querySelectorAll('*')) {
    if (!el.checkVisibility()) continue;
    for (const node of el.childNodes) if (node.nodeType === Node.TEXT_NODE) note(el, node.textContent);
    if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) note(el, el.value || el.placeholder);
  }

  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 72;
  const g = canvas.getContext('2d', { willReadFrequently: true })!;
  const draw = (font: string, c: string) => {
    g.clearRect(0, 0, canvas.width, canvas.height);
    g.font = font;
    g.fillText(c, 8, 52);
    return { advance: g.measureText(c).width, pixels: g.getImageData(0, 0, canvas.width, canvas.height).data };
  };
  type Drawn = ReturnType<typeof draw>;
  const same = (a: Drawn, b: Drawn) => a.advance === b.advance && a.pixels.every((v, i) => v === b.pixels[i]);
  // Unassigned in Unicode: no face maps them.
  const NOWHERE = ['\u0378', '\u0380'];

  return (async () => {
    const boxed: string[] = [];
    let probes = { unassigned: false, latin: true };
    for (const [font, chars] of seen) {
      const text = [...chars].join('');
      await document.fonts.load(font, text);
      const boxes = NOWHERE.map((c) => draw(font, c));
      for (const c of chars) {
        if (boxes.some((box) => same(draw(font, c), box)))
          boxed.push(`${c} U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')} in ${font.replace(/ 40px ([^,]+),.*$/, ' $1…')}`);
      }
      if (probes.unassigned === false) probes = { unassigned: same(draw(font, '\u0379'), boxes[0]), latin: same(draw(font, 'A'), boxes[0]) };
    }
    return { boxed, probes };
  })();
}

describe('every language in a real font at the smallest window', () => {
  it.each(['zh', 'ru', 'de'] as const)('%s: no shown character is a missing-glyph box, on the main screen and in the settings', async (code) => {
    app = await openIn(code);
    for (const where of ['main screen', 'settings']) {
      if (where === 'settings') {
        await app.openSettings();
        await app.page.locator('.language-picker__row').click();
        await app.page.locator('.language-picker__list').waitFor();
      }
      const { boxed, probes } = await app.page.evaluate(boxedCharacters);
      // The detector itself: an unassigned code point is a box, a Latin letter is not.
      expect(probes, where).toEqual({ unassigned: true, latin: false });
      expect(boxed, `${code}, ${where}`).toEqual([]);
    }
    // The list of languages names each in its own script.
    await expect(app.page.locator('.language-picker__name').allTextContents()).resolves.toEqual(
      expect.arrayContaining(['中文', 'Русский', 'Українська', 'Беларуская', 'Български']),
    );
  });
});

/** The faces the browser drew each element's text in, by CDP, for the elements `selector` marks. */
async function facesOf(page: Launcher['page'], selector: string): Promise<{ text: string; faces: string[] }[]> {
  const count = await page.evaluate((sel) => {
    const shown = [...document.querySelectorAll(sel)].filter((el) => el.checkVisibility() && el.textContent!.trim());
    shown.forEach((el, i) => el.setAttribute('data-face-probe', String(i)));
    return shown.length;
  }, selector);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const out: { text: string; faces: string[] }[] = [];
  for (let i = 0; i < count; i++) {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: `[data-face-probe="${i}"]` });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    const text = await page.locator(`[data-face-probe="${i}"]`).textContent();
    out.push({ text: text!.trim(), faces: fonts.map((f) => f.familyName) });
  }
  await cdp.detach();
  return out;
}

describe('the display face in Cyrillic', () => {
  it('draws Russian headings in the Cyrillic display face and Latin ones in the display face', async () => {
    app = await openIn('ru');
    await app.page.evaluate(() => document.fonts.ready);
    const main = await facesOf(app.page, '.font-display');
    await app.openSettings();
    await app.page.evaluate(() => document.fonts.ready);
    const drawer = await facesOf(app.page, '.settings-drawer .font-display');
    const headings = [...main, ...drawer];

    const cyrillic = headings.filter((h) => /\p{Script=Cyrillic}/u.test(h.text));
    expect(cyrillic.map((h) => h.text)).toEqual(expect.arrayContaining(['Последние новости', 'Настройки']));
    for (const h of cyrillic) {
      expect(h.faces.some((f) => /^Bitter/.test(f)), `${h.text}: ${h.faces}`).toBe(true);
      expect(h.faces.filter((f) => !/^(Bitter|Suez One)/.test(f)), h.text).toEqual([]);
    }
    const latin = headings.filter((h) => /^[\p{Script=Latin}\s]+$/u.test(h.text));
    expect(latin.map((h) => h.text)).toContain('Brimvale');
    for (const h of latin) expect(h.faces, h.text).toEqual(['Suez One']);
  });

  it('leaves the Cyrillic face unloaded on a page without Cyrillic', async () => {
    app = await openIn('en');
    await app.openSettings();
    const status = await app.page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Bitter').map((f) => f.status);
    });
    expect(status).toEqual(['unloaded']);
  });
});
