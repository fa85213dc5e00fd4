// Tab and Shift+Tab go round the controls the keyboard can reach now, and never out of the page.
// With a modal layer open those are the top layer's own (everything beside it is inert), so the
// focus stays in that layer. Past the last control a browser hands the focus to its own window,
// and the launcher's window has nothing to take it: one press would land on nothing. So Tab on the
// last control goes to the first, and Shift+Tab on the first to the last.
//
// A framed outside page (the in-app browser) takes its own keys, which this page never sees: a
// guard after the frame catches the focus as Tab leaves the frame's last control.
import { canFocus, FOCUS_GUARD_ATTRIBUTE } from './focus';

const STOPS = 'a[href], button, input, select, textarea, iframe, [tabindex]';

/** The elements Tab stops at now, in document order (a frame stands for the controls inside it). */
export function tabStops(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>(STOPS)).filter(
    (el) => !el.hasAttribute(FOCUS_GUARD_ATTRIBUTE) && el.tabIndex >= 0 && canFocus(el),
  );
}

const isFrame = (el: Element | undefined): el is HTMLIFrameElement => el instanceof HTMLIFrameElement;
const after = (a: Node, b: Node) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

/** The guard right after `frame`, when it has one. */
function guardAfter(frame: HTMLElement): HTMLElement | null {
  const next = frame.nextElementSibling;
  return next instanceof HTMLElement && next.hasAttribute(FOCUS_GUARD_ATTRIBUTE) ? next : null;
}

/** Set while the ring itself puts the focus on a guard, which then keeps it for the press. */
let passing = false;

/**
 * Whether the press is Tab (with Shift or not). Under X, Shift+Tab arrives as a key of its own
 * (ISO_Left_Tab), which WebKitGTK does not call "Tab": the key's place on the keyboard says it.
 */
const isTab = (e: KeyboardEvent) => e.key === 'Tab' || e.code === 'Tab';

function onKeyDown(e: KeyboardEvent) {
  if (!isTab(e) || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
  const stops = tabStops();
  if (stops.length === 0) {
    e.preventDefault(); // nothing to go to: the focus stays where it is rather than leaving the page
    return;
  }
  const at = document.activeElement;
  // Nothing focused: the browser goes to the first or the last stop by itself.
  if (!at || at === document.body || at === document.documentElement) return;
  if (!e.shiftKey && !stops.some((el) => after(at, el))) {
    e.preventDefault();
    stops[0].focus();
  } else if (e.shiftKey && !stops.some((el) => after(el, at))) {
    const last = stops.at(-1)!;
    const guard = isFrame(last) ? guardAfter(last) : null;
    if (guard) {
      // Into a frame's last control: only the browser's own Shift+Tab gets there, from just after it.
      passing = true;
      guard.focus();
      passing = false;
      return;
    }
    e.preventDefault();
    last.focus();
  }
}

/** The focus reached a guard by Tab from inside its frame: on to the next stop, or round to the first. */
function onFocusIn(e: FocusEvent) {
  const guard = e.target;
  if (passing || !(guard instanceof HTMLElement) || !guard.hasAttribute(FOCUS_GUARD_ATTRIBUTE)) return;
  const stops = tabStops();
  const from = e.relatedTarget;
  if (from instanceof Node && after(guard, from)) {
    // Shift+Tab from below the guard: back to the frame before it.
    const frame = guard.previousElementSibling;
    if (frame instanceof HTMLElement && stops.includes(frame)) return frame.focus();
  }
  (stops.find((el) => after(guard, el)) ?? stops[0])?.focus();
}

let installed = false;

/** Makes Tab and Shift+Tab go round inside the page for as long as it lives. */
export function keepTabInPage() {
  if (installed) return;
  installed = true;
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('focusin', onFocusIn);
}
