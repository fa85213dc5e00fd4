const FOCUSABLE =
  'a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

/** Whether the element is of a kind that takes the keyboard focus (shown or not). */
export function isFocusable(el: Element): boolean {
  return el.matches(FOCUSABLE);
}

/** The elements of `root` that take the keyboard focus and are shown, in document order. */
export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
}
