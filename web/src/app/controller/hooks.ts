import { useCallback, useLayoutEffect, useRef } from 'react';

/**
 * A function whose identity never changes and that always runs the latest
 * render's implementation: handlers registered once (events, intervals,
 * window listeners) act on current state through it.
 */
export function useStableCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}

/** Live copy of a value, brought up to date by every render. */
export function useMirror<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/** True from mount until teardown; answers that arrive after teardown are dropped. */
export function useMountedRef() {
  const mounted = useRef(false);
  useLayoutEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
