// The page's modal layers. While one is open, everything in the document beside it is inert: the
// keyboard, the pointer and assistive technology reach only the top layer, and no key acts on what
// lies behind. When it closes, the focus goes back to whatever opened it, and follows it when a
// later render replaces that control.
//
// Dialogs are rendered in different places (inside the main column, at the end of the screen, in a
// portal under <body>), so the inert part is found from the top layer's own elements: every
// sibling of them and of each of their ancestors, up to <body>.
import { canFocus, focusables, isFocusable } from './focus';

/** Marks the page's status message, drawn above the drawer and the reader (not above dialogs). */
const STATUS_LAYER_ATTRIBUTE = 'data-status-layer';

export interface LayerOptions {
  /** The layer's own elements, looked up whenever the inert part is worked out. */
  roots: () => (HTMLElement | null)[];
  /** The status message is drawn above this layer: it stays live, so it can be read and dismissed. */
  statusAbove?: boolean;
  /** What opened the layer, where that is not the element holding the focus as the layer opens. */
  opener?: HTMLElement | null;
}

export interface Layer {
  readonly roots: () => (HTMLElement | null)[];
  readonly statusAbove: boolean;
  readonly opener: HTMLElement | null;
  /** Where the opener stood, for a stand-in when it has been replaced by the time the layer closes. */
  readonly place: { parent: Element; index: number } | null;
  /** The open layer that held the opener. */
  readonly from: Layer | null;
}

const stack: Layer[] = [];
/** The elements this module made inert; others that are inert (a closed drawer) are left alone. */
const madeInert = new Set<Element>();
const NOT_RENDERED = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'LINK', 'META', 'NOSCRIPT']);
let watcher: MutationObserver | null = null;
/** The top layer as the latest key press began, before any handler of that press closed or opened one. */
let keyPress: { event: Event; top: Layer | null } | null = null;
/** Stops following the control the focus was last handed back to. */
let unfollow: (() => void) | null = null;

if (typeof window !== 'undefined') {
  window.addEventListener('keydown', (event) => (keyPress = { event, top: stack.at(-1) ?? null }), { capture: true });
}

const liveRoots = (layer: Layer) => layer.roots().filter((el): el is HTMLElement => el !== null && el.isConnected);
const holds = (layer: Layer, node: Node) => liveRoots(layer).some((root) => root.contains(node));

function holderOf(el: Element): Layer | null {
  for (let i = stack.length - 1; i >= 0; i--) if (holds(stack[i], el)) return stack[i];
  return null;
}

function placeOf(el: HTMLElement): Layer['place'] {
  const parent = el.parentElement;
  return parent ? { parent, index: Array.prototype.indexOf.call(parent.children, el) } : null;
}

/** Makes everything beside the top layer inert, and nothing else. */
function applyInert() {
  const top = stack.at(-1);
  const wanted = new Set<Element>();
  const parents = new Set<Element>();
  if (top) {
    const path = new Set<Element>();
    for (const root of liveRoots(top)) {
      for (let el: Element | null = root; el && el !== document.body; el = el.parentElement) path.add(el);
    }
    for (const el of path) {
      const parent = el.parentElement;
      if (!parent) continue;
      parents.add(parent);
      for (const sibling of parent.children) {
        if (path.has(sibling) || NOT_RENDERED.has(sibling.tagName)) continue;
        if (top.statusAbove && sibling.hasAttribute(STATUS_LAYER_ATTRIBUTE)) continue;
        wanted.add(sibling);
      }
    }
  }
  for (const el of madeInert) {
    if (wanted.has(el)) continue;
    el.removeAttribute('inert');
    madeInert.delete(el);
  }
  for (const el of wanted) {
    if (el.hasAttribute('inert')) continue;
    el.setAttribute('inert', '');
    madeInert.add(el);
  }
  // Whatever appears beside the layer while it is open (a toast, a banner) is made inert as well.
  watcher?.disconnect();
  if (parents.size === 0) return;
  watcher ??= new MutationObserver(applyInert);
  for (const parent of parents) watcher.observe(parent, { childList: true });
}

/** Opens a layer on top of the others; its opener is the focused element unless given. */
export function openLayer(options: LayerOptions): Layer {
  const focused = document.activeElement;
  const opener =
    options.opener !== undefined ? options.opener : focused instanceof HTMLElement && focused !== document.body ? focused : null;
  const layer: Layer = {
    roots: options.roots,
    statusAbove: options.statusAbove ?? false,
    opener,
    place: opener ? placeOf(opener) : null,
    from: opener ? holderOf(opener) : null,
  };
  unfollow?.();
  stack.push(layer);
  applyInert();
  return layer;
}

/** Closes a layer; when it was the top one and the focus was in it (or lost), hands the focus back. */
export function closeLayer(layer: Layer) {
  const at = stack.indexOf(layer);
  if (at < 0) return;
  const wasTop = at === stack.length - 1;
  stack.splice(at, 1);
  applyInert();
  if (wasTop && focusLost(layer)) giveFocusBack(layer);
}

/**
 * Whether `layer` was the top one when the key press `event` began. Escape handlers ask this, so
 * that a press closes only the top layer even when an earlier handler of the same press has closed
 * it already (a state change made in one listener is committed before the next one runs).
 */
export function wasTopAt(layer: Layer | null, event: Event): boolean {
  const top = keyPress?.event === event ? keyPress.top : (stack.at(-1) ?? null);
  return layer !== null && top === layer;
}

/** The layers open now, lowest first (for tests). */
export function openLayers(): readonly Layer[] {
  return stack;
}

function focusLost(layer: Layer) {
  const now = document.activeElement;
  return !now || now === document.body || !now.isConnected || holds(layer, now) || now.closest('[inert]') !== null;
}

/** The controls in `scope` (its roots included) that can take the focus now, in document order. */
const takers = (scope: HTMLElement[]) =>
  scope.flatMap((root) => [root, ...focusables(root)]).filter((el) => isFocusable(el) && canFocus(el));

/** The first control at `place` that can take the focus now: what stands where the opener stood. */
function standInAt(place: Layer['place']): HTMLElement | undefined {
  if (!place?.parent.isConnected) return undefined;
  const children = place.parent.children;
  const standIn = children[Math.min(place.index, children.length - 1)];
  return standIn instanceof HTMLElement ? takers([standIn])[0] : undefined;
}

/**
 * The opener; when it sat in a layer that has closed too, that layer's opener. When that can no
 * longer take the focus, the nearest control that can: while it is still there (disabled by its
 * own action, say), the next one after it in what is live (or the last before it); once it has
 * gone (replaced by a new render), the one now standing in its place.
 */
function giveFocusBack(layer: Layer) {
  let { opener, place, from } = layer;
  while (from && !stack.includes(from)) ({ opener, place, from } = from);
  let target: HTMLElement | undefined;
  if (opener && canFocus(opener)) target = opener;
  else if (opener?.isConnected) {
    const all = takers(from ? liveRoots(from) : [document.body]);
    target = all.find((el) => opener.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) ?? all.at(-1);
  } else target = standInAt(place);
  if (!target) return;
  target.focus();
  follow(target);
}

/**
 * Keeps the focus on the control it was handed back to, or on what replaces it: the action that
 * closed a layer often changes the page a moment later (an unlock reloads its row), and a focused
 * element that a render removes leaves the focus on the document. Following ends as soon as the
 * focus moves on by itself, or another layer opens.
 */
function follow(el: HTMLElement) {
  unfollow?.();
  const place = placeOf(el);
  if (!place) return;
  const onReplaced = () => {
    if (el.isConnected) return;
    stop();
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return;
    const standIn = standInAt(place);
    if (!standIn) return;
    standIn.focus();
    follow(standIn);
  };
  const onFocusIn = (e: FocusEvent) => {
    if (e.target !== el) stop();
  };
  const observer = new MutationObserver(onReplaced);
  observer.observe(place.parent, { childList: true });
  document.addEventListener('focusin', onFocusIn, true);
  // A press anywhere is the player moving on, also one on nothing that leaves the focus nowhere.
  const onPress = () => stop();
  document.addEventListener('pointerdown', onPress, true);
  const stop = () => {
    observer.disconnect();
    document.removeEventListener('focusin', onFocusIn, true);
    document.removeEventListener('pointerdown', onPress, true);
    if (unfollow === stop) unfollow = null;
  };
  unfollow = stop;
}
