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
 * once. One fitting runs at a time: a trigger during a run measures again when
 * it ends. The window operations may be refused by the shell's policy, which
 * is fixed for the life of the process: after one refused resize the page
 * stops asking, and the window keeps its own size.
 */
export function useWindowFit(triggers: readonly unknown[]) {
  const state = useRef({ centred: false, refused: false, running: false, again: false, frame: 0, live: true });

  const fit = async () => {
    const s = state.current;
    const main = document.querySelector('main') ?? document.documentElement;
    const contentHeight = main.scrollHeight;
    const width = Math.ceil(window.innerWidth);
    const monitor = await currentMonitor();
    if (!s.live || s.again) return;
    try {
      await setWindowSize(width, fittedHeight(contentHeight, monitor));
    } catch {
      s.refused = true;
      return;
    }
    if (!s.centred) {
      s.centred = true;
      await centerWindow();
    }
  };

  const schedule = () => {
    const s = state.current;
    if (s.refused || !s.live) return;
    if (s.running) {
      s.again = true;
      return;
    }
    cancelAnimationFrame(s.frame);
    s.frame = requestAnimationFrame(() => {
      s.running = true;
      s.again = false;
      fit()
        .catch(() => {}) // best effort
        .finally(() => {
          s.running = false;
          if (s.again) {
            s.again = false;
            schedule();
          }
        });
    });
  };

  useEffect(() => {
    const s = state.current;
    s.live = true;
    return () => {
      s.live = false;
      cancelAnimationFrame(s.frame);
    };
  }, []);

  useEffect(schedule, triggers); // eslint-disable-line react-hooks/exhaustive-deps

}
