const FOCUSABLE =
  'a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

/** Marks an element that only catches the focus on its way somewhere else (see tabRing.ts). */
export const FOCUS_GUARD_ATTRIBUTE = 'data-focus-guard';

/** Whether the element is of a kind that takes the keyboard focus (shown or not). */
export function isFocusable(el: Element): boolean {
  return el.matches(FOCUSABLE) && !el.hasAttribute(FOCUS_GUARD_ATTRIBUTE);
}

/** The elements of `root` that take the keyboard focus and are shown, in document order. */
export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.hasAttribute(FOCUS_GUARD_ATTRIBUTE) && el.getClientRects().length > 0,
  );
}

/** Whether the element can take the focus now: there, enabled, shown and not inert. */
export function canFocus(el: Element | null): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected || el.closest('[inert]')) return false;
  if ((el as HTMLButtonElement).disabled === true) return false;
  return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}
