import { useEffect, useRef } from 'react';
import { centerWindow, currentMonitor, setWindowSize } from '../../api/shell';

export const FIT_EXTRA_HEIGHT = 2;
export const FIT_SCREEN_MARGIN = 120;

/** Window height for a content height, capped by the monitor's logical height less a margin. */
export function fittedHeight(contentHeight: number, monitor: { scaleFactor: number; size: { height: number } } | null) {
  const content = Math.ceil(contentHeight + FIT_EXTRA_HEIGHT);
  if (!monitor || !(monitor.scaleFactor > 0)) return content;
  return Math.min(content, Math.floor(monitor.size.height / monitor.scaleFactor - FIT_SCREEN_MARGIN));
}

/**
 * Keeps the main window's height fitted to the main column, and centres it
 * once. The window operations may be refused by the shell's policy, which is
 * fixed for the life of the process: after one refused resize the page stops
 * asking, and the window keeps its own size.
 */
export function useWindowFit(triggers: readonly unknown[]) {
  const centred = useRef(false);
  const refused = useRef(false);

  useEffect(() => {
    if (refused.current) return;
    let cancelled = false;
    const frame = requestAnimationFrame(() => {
      if (cancelled) return;
      void (async () => {
        try {
          const main = document.querySelector('main') ?? document.documentElement;
          const contentHeight = main.scrollHeight;
          const width = Math.ceil(window.innerWidth);
          const monitor = await currentMonitor();
          if (cancelled) return;
          const height = fittedHeight(contentHeight, monitor);
          try {
            await setWindowSize(width, height);
          } catch {
            refused.current = true;
            return;
          }
          if (!centred.current) {
            centred.current = true;
            await centerWindow();
          }
        } catch {
          // window fitting is best effort
        }
      })();
    });
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, triggers);
}
