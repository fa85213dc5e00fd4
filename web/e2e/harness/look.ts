// Screenshots for a person to look at, and the checks that catch a clipped or
// overflowing text without one.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Locator, Page } from 'playwright-core';

export const LOOK_DIR = fileURLToPath(new URL('../../test-results/look/', import.meta.url));

export async function snapshot(page: Page, name: string) {
  mkdirSync(LOOK_DIR, { recursive: true });
  await page.screenshot({ path: `${LOOK_DIR}${name}.png` });
}

/**
 * Faults of layout inside `surface`: anything drawn outside the window, and
 * texts wider or taller than their box without an intended ellipsis. Empty
 * when it all fits.
 */
export function layoutFaults(surface: Locator): Promise<string[]> {
  return surface.evaluate((root) => {
    const faults: string[] = [];
    const name = (el: Element) =>
      `${el.tagName.toLowerCase()}.${Array.from(el.classList).join('.')} "${(el.textContent ?? '').trim().slice(0, 40)}"`;
    const ownText = (el: Element) =>
      Array.from(el.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? '').trim() !== '');
    for (const el of [root, ...Array.from(root.querySelectorAll('*'))]) {
      if (el.getClientRects().length === 0) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)) {
        // Content of a scrolling box may lie beyond the window; the box itself may not.
        const scroller = el.parentElement?.closest('.settings-drawer__body, .bell-panel__list, .chat-list__scroll, .chat-thread__scroll');
        if (!scroller || !root.contains(scroller)) faults.push(`outside the window: ${name(el)}`);
      }
      if (!(el instanceof HTMLElement) || !ownText(el)) continue;
      const style = getComputedStyle(el);
      if (style.textOverflow === 'ellipsis') continue;
      if (el.scrollWidth > el.clientWidth + 1) faults.push(`text wider than its box: ${name(el)}`);
      if (el.scrollHeight > el.clientHeight + 1 && style.overflowY !== 'visible') faults.push(`text taller than its box: ${name(el)}`);
    }
    return faults;
  });
}
