// A window of rows over a long list of rows of different heights: only the
// rows near the visible part are in the document, the rest stand in as
// padding of their measured (or, until drawn, estimated) height. The first
// visible row stays where it is on screen when rows are added above it or
// turn out taller than estimated; with `stick` set, the list keeps to its
// bottom instead.
import { useLayoutEffect, useMemo, useReducer, useRef, useState, type MutableRefObject, type RefObject } from 'react';

export interface VirtualRowsOptions {
  scroller: RefObject<HTMLElement>;
  /** The rows' container inside the scroller; it holds exactly the drawn rows. */
  content: RefObject<HTMLElement>;
  keys: readonly string[];
  /** Height of a row not yet measured. */
  estimate: (index: number) => number;
  stick: MutableRefObject<boolean>;
  /**
   * The point of a drawn row that is held in place, from the row's top: a row
   * can change above that point (a heading that comes or goes).
   */
  anchorPoint?: (row: HTMLElement) => number;
  /** Height drawn above and below the visible part, in px. */
  overscan?: number;
}

export interface VirtualRows {
  start: number;
  end: number;
  padTop: number;
  padBottom: number;
  /** The scroller's scroll handler: moves the window and notes the row to hold in place. */
  onScroll: () => void;
  /** Stops following the bottom and holds the first visible row where it stands. */
  holdPosition: () => void;
}

const FIRST_VIEW_HEIGHT = 800;

/** Index of the row that covers `y` (the first or the last row beyond the ends). */
function rowAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 2;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * The rows to draw for a scroll position `y` (clamped to the list, so a list that follows its
 * bottom can ask for "the end") and a visible height.
 */
function windowAt(offsets: Float64Array, y: number, height: number, overscan: number) {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const top = Math.max(0, Math.min(y, offsets[count] - height));
  return { start: rowAt(offsets, top - overscan), end: Math.min(count, rowAt(offsets, top + height + overscan) + 1) };
}

function offsetsOf(keys: readonly string[], heights: Map<string, number>, estimate: (i: number) => number) {
  const out = new Float64Array(keys.length + 1);
  for (let i = 0; i < keys.length; i++) out[i + 1] = out[i] + (heights.get(keys[i]) ?? estimate(i));
  return out;
}

export function useVirtualRows(options: VirtualRowsOptions): VirtualRows {
  const { scroller, content, keys, estimate, stick, anchorPoint, overscan = 600 } = options;
  const heights = useRef(new Map<string, number>());
  const [measured, remeasured] = useReducer((n: number) => n + 1, 0);
  // The scroll position the window is drawn for; a list that follows its bottom starts there.
  const [view, setView] = useState(() => ({ top: stick.current ? Number.MAX_SAFE_INTEGER : 0, height: FIRST_VIEW_HEIGHT }));
  /**
   * The row held in place: its key, the held point within it (null until the row is drawn),
   * and where that point stands in the scroller's content.
   */
  const anchor = useRef<{ key: string; inner: number | null; at: number } | null>(null);

  // `measured` stands for the contents of the heights table.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const offsets = useMemo(() => offsetsOf(keys, heights.current, estimate), [keys, measured, estimate]);
  const total = offsets[keys.length];
  const { start, end } = windowAt(offsets, view.top, view.height, overscan);

  const drawn = useRef({ keys, offsets, start, end });
  drawn.current = { keys, offsets, start, end };

  const base = () => content.current?.offsetTop ?? 0;
  /** The drawn element of row `i`, if it is drawn. */
  const rowElement = (i: number) => {
    const { start: s, end: e } = drawn.current;
    return i >= s && i < e ? ((content.current?.children[i - s] as HTMLElement | undefined) ?? null) : null;
  };
  const innerOf = (i: number): number | null => {
    const row = rowElement(i);
    if (!row) return null;
    return anchorPoint ? anchorPoint(row) : 0;
  };

  const noteAnchor = (el: HTMLElement) => {
    const { keys: k, offsets: o } = drawn.current;
    if (k.length === 0) {
      anchor.current = null;
      return;
    }
    const i = rowAt(o, el.scrollTop - base());
    const inner = innerOf(i);
    anchor.current = { key: k[i], inner, at: base() + o[i] + (inner ?? 0) };
  };

  /** Draws the window for the scroller's position when it differs from the drawn one. */
  const follow = (el: HTMLElement, o: Float64Array) => {
    const { start: s, end: e } = drawn.current;
    const y = Math.max(0, el.scrollTop - base());
    // The same rule as the render's, or the two could disagree about a row at the edge for ever.
    const next = windowAt(o, y, el.clientHeight, overscan);
    if (next.start !== s || next.end !== e || el.clientHeight !== view.height) setView({ top: y, height: el.clientHeight });
  };

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    noteAnchor(el);
    follow(el, drawn.current.offsets);
  };

  // After every render, before the paint: measure the drawn rows, hold the anchor where it
  // stood (or keep to the bottom), and draw again while the window does not match the position.
  useLayoutEffect(() => {
    const el = scroller.current;
    const rows = content.current;
    if (!el || !rows) return;
    let changed = false;
    for (let i = start; i < end; i++) {
      const row = rows.children[i - start] as HTMLElement | undefined;
      if (!row) break;
      const h = row.getBoundingClientRect().height;
      const known = heights.current.get(keys[i]);
      if (known === undefined || Math.abs(known - h) > 0.5) {
        heights.current.set(keys[i], h);
        changed = true;
      }
    }
    const o = changed ? offsetsOf(keys, heights.current, estimate) : offsets;
    if (changed) drawn.current = { ...drawn.current, offsets: o };
    if (stick.current) {
      // The drawn rows were measured where they stand, so the document's height is the new model's.
      el.scrollTop = el.scrollHeight;
    } else if (anchor.current) {
      const held = anchor.current;
      const i = keys.indexOf(held.key);
      if (i >= 0) {
        const inner = innerOf(i);
        // A row first drawn now gives its held point where it stands.
        if (held.inner === null && inner !== null) held.at += inner;
        held.inner = inner ?? held.inner;
        const at = base() + o[i] + (held.inner ?? 0);
        if (Math.abs(at - held.at) > 0.5) el.scrollTop += at - held.at;
        held.at = at;
      }
    }
    if (changed) remeasured();
    follow(el, o);
  });

  // A new width re-flows every row, so the heights are measured again; a new height (the
  // composer grew) keeps a list that follows its bottom there.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth !== width) {
        width = el.clientWidth;
        heights.current.clear();
      }
      remeasured();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [scroller]);

  const holdPosition = () => {
    stick.current = false;
    if (scroller.current) noteAnchor(scroller.current);
  };

  return { start, end, padTop: offsets[start], padBottom: total - offsets[end], onScroll, holdPosition };
}
