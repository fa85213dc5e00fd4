import { useEffect, useLayoutEffect, useRef, type MouseEvent, type RefObject } from 'react';
import './controls.css';
import { closeLayer, openLayer, wasTopAt, type Layer } from './layers';

export interface ModalLayerOptions {
  /** The status message is drawn above this layer and stays live (see layers.ts). */
  statusAbove?: boolean;
  /** What opened the layer, where that is not the element holding the focus as it opens. */
  opener?: RefObject<HTMLElement | null>;
}

/**
 * While `active`, the elements of `roots` are the page's top modal layer: everything beside them
 * is inert. When it ends, the focus goes back to the layer's opener.
 *
 * The layer opens in the layout phase, before any effect moves the focus into it, so that the
 * opener is still the focused element. A layer that ends while its component stays mounted closes
 * in the layout phase too: React puts the focus back where it was before a commit whenever that
 * element is still in the document, which would undo a hand-back made while the commit mutates the
 * page. One removed with its component closes as it goes.
 */
export function useModalLayer(
  active: boolean,
  roots: RefObject<HTMLElement | null>[],
  options: ModalLayerOptions = {},
): RefObject<Layer | null> {
  const latest = useRef({ roots, options });
  latest.current = { roots, options };
  const layer = useRef<Layer | null>(null);
  const end = () => {
    if (layer.current) closeLayer(layer.current);
    layer.current = null;
  };
  useLayoutEffect(() => {
    if (!active) return end();
    const { options: o } = latest.current;
    layer.current = openLayer({
      roots: () => latest.current.roots.map((r) => r.current),
      statusAbove: o.statusAbove,
      opener: o.opener ? o.opener.current : undefined,
    });
  }, [active]);
  useLayoutEffect(() => end, []);
  return layer;
}

/**
 * While `active`, Escape anywhere in the page calls `onEscape`, as long as `layer` is the top one:
 * a press meant for a dialog above it leaves it alone.
 */
export function useLayerEscape(active: boolean, layer: RefObject<Layer | null>, onEscape: (e: KeyboardEvent) => void) {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && wasTopAt(layer.current, e)) latest.current(e);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [active, layer]);
}

/** What every modal dialog does while open: it is the page's top layer, and Escape closes it. */
export function useModal(open: boolean, layer: RefObject<HTMLElement | null>, onClose: () => void, options?: ModalLayerOptions) {
  const top = useModalLayer(open, [layer], options);
  useLayerEscape(open, top, onClose);
}

/**
 * Props for a backdrop that closes on a click of its own: a press that began
 * inside the box and ended outside it (a text selection) does not count.
 */
export function useBackdropClose(onClose: () => void) {
  const pressedOnBackdrop = useRef(false);
  return {
    onMouseDown: (e: MouseEvent) => {
      pressedOnBackdrop.current = e.target === e.currentTarget;
    },
    onClick: (e: MouseEvent) => {
      if (e.target === e.currentTarget && pressedOnBackdrop.current) onClose();
      pressedOnBackdrop.current = false;
    },
  };
}
