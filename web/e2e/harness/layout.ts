// The one layout check of the browser tests: every text inside its control and the window, nothing
// a player needs to read cut short, no badge over a text. It runs inside the page
// (`page.evaluate(layoutProblems, options)`), so it refers to nothing outside itself.
import type { Page } from 'playwright-core';
import { flatten, tables } from '../../src/i18n/locales';
import type { LanguageCode } from '../../src/i18n/languages';

export interface LayoutOptions {
  /** Only the texts and boxes inside the first element matching this selector; the whole page when absent. */
  within?: string;
  /**
   * The shown language's table texts, each a pattern over a whole shown text. Cutting one of them
   * short (an ellipsis, a clamp) is a fault; any other text (a name, a host, an article title) may
   * be cut on purpose.
   */
  tableTexts: string[];
}

/**
 * Patterns of every text of a table, its placeholders standing for any value. A text with too few
 * letters of its own beside its placeholders ("{{n}}d") would match any name: it is left out.
 */
export function tableTextPatterns(code: LanguageCode, transform: (text: string) => string = (t) => t): string[] {
  const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const ownLetters = (text: string) => text.replace(/\{\{\w+\}\}/g, '').replace(/[^\p{L}]/gu, '').length;
  return [...flatten(tables[code]).values()]
    .map((text) => transform(String(text)))
    .filter((text) => !text.includes('{{') || ownLetters(text) >= 4)
    .map((text) => `^${escape(text).replace(/\\\{\\\{\w+\\\}\\\}/g, '.+?')}$`);
}

/** Waits for the fonts, then checks the page as it stands. */
export async function pageLayoutProblems(page: Page, options: LayoutOptions): Promise<string[]> {
  await page.evaluate(() => document.fonts.ready);
  return page.evaluate(layoutProblems, options);
}

/**
 * Each text must sit inside its control (the nearest button, link, or element with a background,
 * border or clipping) and inside every clipping element around it; below the window or the fold of
 * a scrolling box only where something scrolls it into view. A table text cut with an ellipsis or
 * a line clamp is a fault; a cut other text counts as far as it is shown. An absolutely placed badge
 * or chip must not cover another text, or the room kept for a text. Every box must lie inside the
 * window unless an element around it clips or scrolls it, and the page itself must not scroll.
 */
export function layoutProblems({ within, tableTexts }: LayoutOptions): string[] {
  type Box = { left: number; top: number; right: number; bottom: number };
  const problems: string[] = [];
  const slack = 0.5;
  const root = within ? document.querySelector(within) : document.body;
  if (!root) return [`nothing matches ${within}`];
  const table = tableTexts.map((p) => new RegExp(p, 'u'));
  const isTableText = (text: string) => table.some((p) => p.test(text.trim()));
  const style = (el: Element) => getComputedStyle(el);
  const name = (el: Element) => `${el.tagName.toLowerCase()}${el.className ? `.${String(el.className).trim().split(/\s+/).join('.')}` : ''}`;
  const isBox = (el: Element) => {
    const s = style(el);
    if (s.display === 'inline') return false; // an inline element has no box of its own to measure
    return (
      el.matches('button, a, input, textarea, select, [role=button]') ||
      s.backgroundColor !== 'rgba(0, 0, 0, 0)' ||
      s.backgroundImage !== 'none' ||
      parseFloat(s.borderTopWidth) + parseFloat(s.borderLeftWidth) > 0 ||
      s.overflowX !== 'visible'
    );
  };
  const scrollsVertically = (el: Element) => ['auto', 'scroll'].includes(style(el).overflowY);
  const clipsVertically = (el: Element) => ['hidden', 'clip'].includes(style(el).overflowY);
  const clamped = (el: Element) => !['none', ''].includes(style(el).webkitLineClamp);
  const cutsOnPurpose = (el: Element) => style(el).textOverflow === 'ellipsis' || clamped(el);
  const paddingBox = (el: Element): Box => {
    const r = el.getBoundingClientRect();
    return { left: r.left + el.clientLeft, top: r.top + el.clientTop, right: r.left + el.clientLeft + el.clientWidth, bottom: r.top + el.clientTop + el.clientHeight };
  };
  const contentBox = (el: Element): Box => {
    const s = style(el);
    const p = paddingBox(el);
    return {
      left: p.left + parseFloat(s.paddingLeft),
      top: p.top + parseFloat(s.paddingTop),
      right: p.right - parseFloat(s.paddingRight),
      bottom: p.bottom - parseFloat(s.paddingBottom),
    };
  };
  const intersect = (a: Box, b: Box): Box => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
  const outside = (r: Box, box: Box, vertical = true) =>
    r.left < box.left - slack || r.right > box.right + slack || (vertical && (r.top < box.top - slack || r.bottom > box.bottom + slack));
  const overlap = (a: Box, b: Box) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
  /** The elements that can clip or scroll `el`: its ancestors, up to the first fixed one. */
  const containers = (el: Element) => {
    const found: Element[] = [];
    for (let a: Element | null = el; a && a !== document.body; a = a.parentElement) {
      if (a !== el) found.push(a);
      if (style(a).position === 'fixed') break;
    }
    return found;
  };
  // A cut-short line reports itself; its hidden end may lie anywhere.
  const cutShort = (el: Element | null) => {
    for (let a = el; a; a = a.parentElement) if (style(a).textOverflow === 'ellipsis') return true;
    return false;
  };
  // A popup (a dialog, a menu, a list box) is a layer of its own above the page: it covers what
  // lies under it on purpose, and nothing under it covers its texts.
  const POPUP = '[role=dialog], [role=alertdialog], [role=menu], [role=listbox]';
  const floating = (el: Element | null) => {
    for (let a = el; a; a = a.parentElement) if (style(a).position === 'fixed' || a.matches(POPUP)) return true;
    return false;
  };
  /** Whether a line of the text starts in the middle of a word (Chinese may break between any two characters). */
  const brokenInsideWord = (node: Text) => {
    const text = node.data;
    const range = document.createRange();
    const top = (i: number) => {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = [...range.getClientRects()].find((q) => q.width > 0);
      return r ? Math.round(r.top) : null;
    };
    const breakable = /[\s\-\u00ad\u2010\u2014/]|\p{Script=Han}|\p{Script=Hiragana}|\p{Script=Katakana}/u;
    let last = top(0);
    for (let i = 1; i < text.length; i++) {
      const now = top(i);
      if (now === null) continue;
      if (last !== null && now > last && !breakable.test(text[i - 1]) && !breakable.test(text[i])) return true;
      last = now;
    }
    return false;
  };
  // An element clipped to nothing (the visually hidden ones, for screen readers and focus) shows
  // nothing, wherever its box stands.
  const visible = (el: Element) =>
    el.checkVisibility({ visibilityProperty: true, opacityProperty: true }) && style(el).clip !== 'rect(0px, 0px, 0px, 0px)';

  const doc = document.documentElement;
  const win: Box = { left: 0, top: 0, right: doc.clientWidth, bottom: doc.clientHeight };
  if (doc.scrollWidth > win.right) problems.push(`the page is ${doc.scrollWidth}px wide in a ${win.right}px window`);
  if (doc.scrollHeight > win.bottom) problems.push(`the page is ${doc.scrollHeight}px tall in a ${win.bottom}px window`);

  const texts: { text: string; el: Element; rects: Box[] }[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent!.trim();
    const el = node.parentElement!;
    if (!text || !visible(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    // A line's glyphs fill its line box: where the line height is smaller than the font's full
    // height, the text is measured by its line box.
    const lineHeight = parseFloat(style(el).lineHeight);
    const cutter = [el, ...containers(el)].find(cutsOnPurpose);
    let rects: Box[] = [...range.getClientRects()]
      .filter((r) => r.width > 0 && r.height > 0)
      .map((r) => {
        const trim = lineHeight > 0 && lineHeight < r.height ? (r.height - lineHeight) / 2 : 0;
        return { left: r.left, right: r.right, top: r.top + trim, bottom: r.bottom - trim };
      });
    // A name or a title cut on purpose counts as far as it is shown; a table text is checked whole.
    if (cutter && !isTableText(cutter.textContent ?? '')) {
      const shown = paddingBox(cutter);
      rects = rects.map((r) => intersect(r, shown)).filter((r) => r.right - r.left > 0 && r.bottom - r.top > 0);
    }
    texts.push({ text, el, rects });
    if (new Set(rects.map((r) => Math.round(r.top))).size > 1 && isTableText(text) && brokenInsideWord(node as Text))
      problems.push(`"${text}" is broken inside a word`);
    const around = containers(el);
    let box: Element | null = el;
    while (box && box !== document.body && !isBox(box)) box = box.parentElement;
    for (const r of rects) {
      if (box && box !== document.body && outside(r, paddingBox(box), !scrollsVertically(box))) problems.push(`"${text}" runs out of ${name(box)}`);
      // Past a box that scrolls the text into view, the boxes further out judge that box instead.
      let scrolled = false;
      for (const a of around) {
        if (a !== box && style(a).overflowX !== 'visible' && outside(r, paddingBox(a), clipsVertically(a) && !scrolled))
          problems.push(`"${text}" is cut by ${name(a)}`);
        scrolled ||= scrollsVertically(a);
      }
      if (outside(r, win, !scrolled)) problems.push(`"${text}" runs out of the window`);
    }
  }

  for (const el of [root, ...root.querySelectorAll('*')]) {
    if (!visible(el)) continue;
    const s = style(el);
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0 && outside(r, win) && !containers(el).some((a) => style(a).overflowX !== 'visible'))
      problems.push(`${name(el)} reaches out of the window`);
    const cut = clamped(el) ? el.scrollHeight > el.clientHeight : s.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth;
    if (cut && isTableText(el.textContent ?? ''))
      problems.push(`"${el.textContent}" is cut short in ${name(el)}`);
    if (s.position !== 'absolute' || el.matches(POPUP) || !el.textContent!.trim()) continue;
    // A badge or chip: clear of every other text, and of the room a cut-short line keeps free.
    const badge = el.getBoundingClientRect();
    for (const t of texts)
      if (!el.contains(t.el) && !floating(t.el) && !cutShort(t.el) && t.rects.some((q) => overlap(q, badge)))
        problems.push(`${name(el)} covers "${t.text}"`);
    for (const line of el.parentElement?.querySelectorAll('*') ?? [])
      if (!el.contains(line) && !line.contains(el) && style(line).textOverflow === 'ellipsis' && overlap(contentBox(line), badge))
        problems.push(`${name(el)} covers the room of ${name(line)}`);
  }
  return [...new Set(problems)];
}
