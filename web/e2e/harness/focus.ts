// Where the keyboard focus is, as a person using the keyboard would say it.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';

/** Said when no element holds the focus: the document itself. */
export const DOCUMENT = 'document';

/**
 * The focused control's name (its label, else its text) when it lies inside `within`; "behind: "
 * and its name when it lies elsewhere; DOCUMENT when no element holds the focus.
 */
export function focusStop(page: Page, within: string): Promise<string> {
  return page.evaluate((selector) => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'document';
    const name = (
      el.getAttribute('aria-label') ||
      el.getAttribute('placeholder') ||
      (el as HTMLInputElement).labels?.[0]?.textContent ||
      el.textContent ||
      el.tagName
    ).trim();
    return el.closest(selector) ? name : `behind: ${name}`;
  }, within);
}

/** Presses `key` `times` times and gives the stop after each press. */
export async function walkFocus(page: Page, within: string, key: 'Tab' | 'Shift+Tab', times: number): Promise<string[]> {
  const stops: string[] = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    stops.push(await focusStop(page, within));
  }
  return stops;
}

/**
 * Presses `key` until the focus has gone twice round `controls` (in Tab order) from where it is,
 * and expects it to have stopped at each of them in turn and nowhere else. Headless Chromium may
 * stop at the document itself between the last control and the first, where a browser hands the
 * focus to its own toolbar; the launcher's window has none, and there the focus goes straight
 * round (the window tests show it).
 */
export async function expectGoingRound(page: Page, within: string, controls: string[], key: 'Tab' | 'Shift+Tab') {
  const ring = key === 'Tab' ? controls : [...controls].reverse();
  const from = await focusStop(page, within);
  const times = 2 * (controls.length + 1);
  const stops = await walkFocus(page, within, key, times);
  const onControls = stops.filter((stop) => stop !== DOCUMENT);
  expect(onControls.length, stops.join(' → ')).toBeGreaterThanOrEqual(2 * controls.length);
  let at = from === DOCUMENT ? -1 : ring.indexOf(from);
  expect(onControls).toEqual(onControls.map(() => ring[(at = (at + 1) % ring.length)]));
  const afterLast = stops.filter((stop, i) => stop === DOCUMENT && (i === 0 ? from : stops[i - 1]) !== ring.at(-1));
  expect(afterLast, `a stop at the document away from the end: ${stops.join(' → ')}`).toEqual([]);
}

/** Waits until the focus is at `stop` (a name inside `within`, DOCUMENT, or "behind: " a name). */
export async function expectFocusAt(page: Page, within: string, stop: string) {
  await expect.poll(() => focusStop(page, within), { timeout: 30_000 }).toBe(stop);
}
