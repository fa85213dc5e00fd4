import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';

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

/**
 * Keeps Tab and Shift+Tab inside `container` while `active`, as a modal
 * surface should. A native listener, so that content portalled elsewhere in
 * the document (a dialog opened from inside) keeps its own keys.
 */
export function useFocusTrap(container: RefObject<HTMLElement>, active: boolean) {
  useEffect(() => {
    const root = container.current;
    if (!active || !root) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab') return;
      const items = focusables(root);
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const current = document.activeElement;
      if (e.shiftKey && (current === first || !root.contains(current))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (current === last || !root.contains(current))) {
        e.preventDefault();
        first.focus();
      }
    };
    root.addEventListener('keydown', onKey);
    return () => root.removeEventListener('keydown', onKey);
  }, [container, active]);
}

/**
 * Gives the focus back to whatever held it when `active` turned true, once it
 * turns false again or the surface goes away, when the focus is then lost or
 * still inside the closing `container`.
 *
 * The hand-back runs in the layout phase: React puts the focus back where it
 * was before a commit whenever that element is still in the document, which
 * would undo a change made while the commit mutates the page.
 */
export function useRestoreFocus(active: boolean, container?: RefObject<HTMLElement>) {
  const opener = useRef<HTMLElement | null>(null);
  const giveBack = useRef(() => {});
  giveBack.current = () => {
    const target = opener.current;
    opener.current = null;
    if (!target || target === document.body || !target.isConnected) return;
    const now = document.activeElement;
    const lost = now === null || now === document.body || !now.isConnected || (container?.current?.contains(now) ?? false);
    if (lost) target.focus();
  };
  useLayoutEffect(() => {
    if (active) opener.current = document.activeElement as HTMLElement | null;
    else giveBack.current();
  }, [active]);
  // Removed while open (a dialog that renders nothing once closed): hand back as it goes.
  useLayoutEffect(() => () => giveBack.current(), []);
}
