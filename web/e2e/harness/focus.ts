// Where the keyboard focus is, as a person using the keyboard would say it.
import { expect } from 'vitest';
import { errors, type Page } from 'playwright-core';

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

/**
 * The stop a key press led to. Focus going into a frame that another process draws lands some time
 * after the press (the frame's process answers, later still on a busy machine): the document holds
 * it meanwhile. The press's stop is therefore the first that is not the document; the document is
 * believed only when nothing else has taken the focus within a backstop, which no press that works
 * waits out.
 */
async function stopAfterPress(page: Page, within: string): Promise<string> {
  const taken = await page
    .waitForFunction(() => document.activeElement && document.activeElement !== document.body, undefined, {
      timeout: 30_000,
      polling: 25,
    })
    .then(
      () => true,
      (error) => {
        if (error instanceof errors.TimeoutError) return false;
        throw error;
      },
    );
  return taken ? focusStop(page, within) : DOCUMENT;
}

/** Presses `key` `times` times and gives the stop after each press. */
export async function walkFocus(page: Page, within: string, key: 'Tab' | 'Shift+Tab', times: number): Promise<string[]> {
  const stops: string[] = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    stops.push(await stopAfterPress(page, within));
  }
  return stops;
}

/**
 * From now on, notes for each Tab press that reaches the page whether the page took it (its own
 * listeners prevented the browser's move). Presses inside a frame reach the frame's page only.
 */
async function noteTabPresses(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { tabPresses?: boolean[] };
    if (w.tabPresses) return void (w.tabPresses.length = 0);
    w.tabPresses = [];
    // On the window, after every listener of the document.
    window.addEventListener('keydown', (e) => e.key === 'Tab' && w.tabPresses!.push(e.defaultPrevented));
  });
}

const takenTabPresses = (page: Page) => page.evaluate(() => (window as unknown as { tabPresses: boolean[] }).tabPresses);

/** The frame's own controls, which a stop at a frame stands for. */
const FRAME = 'IFRAME';

/**
 * Presses `key` until the focus has gone twice round `controls` (in Tab order) from where it is,
 * and expects it to have stopped at each of them in turn and nowhere else: never at the document
 * itself, which is where the focus is left when it goes out of the page. Going round from the last
 * control to the first must be the page's own doing: past the end a browser hands the focus to its
 * toolbar, and the launcher's window has nothing to take it. (Headless Chromium has no toolbar and
 * goes round by itself, so the stops alone would not show it.)
 */
export async function expectGoingRound(page: Page, within: string, controls: string[], key: 'Tab' | 'Shift+Tab') {
  const ring = key === 'Tab' ? controls : [...controls].reverse();
  const from = await focusStop(page, within);
  await noteTabPresses(page);
  const stops = await walkFocus(page, within, key, 2 * controls.length);
  const said = `${from} → ${stops.join(' → ')}`;
  let at = ring.indexOf(from);
  expect(stops, said).toEqual(stops.map(() => ring[(at = (at + 1) % ring.length)]));
  const taken = await takenTabPresses(page);
  const wraps: boolean[] = [];
  stops.forEach((to, i) => {
    const before = i === 0 ? from : stops[i - 1];
    if (before === FRAME) return; // a press the frame's page had
    const pressTaken = taken.shift();
    if (before === ring.at(-1) && to === ring[0] && to !== FRAME) wraps.push(pressTaken === true);
  });
  expect(wraps, `presses from the last control to the first taken by the page: ${said}`).not.toContain(false);
}

/** Waits until the focus is at `stop` (a name inside `within`, DOCUMENT, or "behind: " a name). */
export async function expectFocusAt(page: Page, within: string, stop: string) {
  await expect.poll(() => focusStop(page, within), { timeout: 30_000 }).toBe(stop);
}
