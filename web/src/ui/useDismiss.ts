import { useEffect, useRef, type RefObject } from 'react';

/**
 * While `active`, Escape anywhere in the document calls `onEscape`. The
 * listener exists only while active; the latest `onEscape` is always the one
 * called.
 */
export function useEscapeKey(active: boolean, onEscape: () => void) {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latest.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [active]);
}

/**
 * A dropdown's dismissal: while `active`, a mouse press outside every element
 * in `inside`, or Escape, calls `onDismiss` with the way it was dismissed.
 */
export function useDismiss(
  active: boolean,
  inside: RefObject<HTMLElement>[],
  onDismiss: (by: 'escape' | 'outside') => void,
) {
  const latest = useRef(onDismiss);
  latest.current = onDismiss;
  useEscapeKey(active, () => latest.current('escape'));
  useEffect(() => {
    if (!active) return;
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (target && inside.some((r) => r.current?.contains(target))) return;
      latest.current('outside');
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
    // The refs are stable objects; only their current elements change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);
}
