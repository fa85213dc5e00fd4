import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke, listen } from '../api/bridge';
import type { ToastPayload } from '../api/types';
import { ToastCard, type ToastEntry } from './ToastCard';
import './toastview.css';

/** Cards shown at once; a new one pushes the oldest out. */
export const MAX_TOASTS = 3;
/** Time the popup stays up without cards before it is hidden. */
export const HIDE_DELAY_MS = 300;

/**
 * Payloads that a drain returned after the view that asked had gone; the next
 * mount shows them first. It lives as long as the page.
 */
export const toastStash: ToastPayload[] = [];

/**
 * The toast popup's page: up to three cards at the bottom right of a
 * transparent window. The back end sizes and places the window from the
 * size this view reports, and hides it when the last card is gone.
 */
export function ToastView() {
  const [entries, setEntries] = useState<ToastEntry[]>([]);
  const [ready, setReady] = useState(false);
  const nextKey = useRef(0);
  const container = useRef<HTMLDivElement>(null);

  const add = (payloads: ToastPayload[]) => {
    const fresh = payloads.map((p) => ({ ...p, key: nextKey.current++ }));
    setEntries((list) => [...list, ...fresh].slice(-MAX_TOASTS));
  };

  // The page shows what lies behind the window. The document's own script does this before the
  // first paint when the address asks for the toast view in its query; this covers the fragment.
  useLayoutEffect(() => {
    const html = document.documentElement;
    const before = { html: html.style.background, body: document.body.style.background };
    html.style.background = 'transparent';
    document.body.style.background = 'transparent';
    document.body.style.overflow = 'hidden';
    return () => {
      html.style.background = before.html;
      document.body.style.background = before.body;
    };
  }, []);

  useEffect(() => {
    let gone = false;
    let release: (() => void) | null = null;
    listen<ToastPayload>('toast://show', (message) => add([message.payload]))
      .then(async (unlisten) => {
        if (gone) {
          unlisten();
          return;
        }
        release = unlisten;
        const queued = await invoke<ToastPayload[]>('toast_window_ready');
        const batch = [...toastStash.splice(0), ...(Array.isArray(queued) ? queued : [])];
        if (gone) toastStash.push(...batch);
        else if (batch.length > 0) add(batch);
      })
      .catch(() => {})
      .finally(() => {
        if (!gone) setReady(true);
      });
    return () => {
      gone = true;
      release?.();
    };
  }, []);

  // The size goes to the back end before the browser paints the new cards, and again whenever it
  // changes while they are up.
  useLayoutEffect(() => {
    const el = container.current;
    if (!el || entries.length === 0) return;
    const report = () => {
      const width = el.offsetWidth;
      const height = el.offsetHeight;
      if (width > 0 && height > 0) invoke('show_toast_window', { width, height }).catch(() => {});
    };
    report();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(report);
    observer.observe(el);
    return () => observer.disconnect();
  }, [entries.length]);

  useEffect(() => {
    if (!ready || entries.length > 0) return;
    const timer = setTimeout(() => invoke('hide_toast_window').catch(() => {}), HIDE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [ready, entries.length]);

  const open = (entry: ToastEntry) => {
    invoke('focus_main_from_toast', { peerId: entry.peer_id ?? null }).catch(() => {});
    setEntries([]);
  };

  return (
    <div ref={container} className="toast-view">
      {entries.map((entry) => (
        <ToastCard
          key={entry.key}
          entry={entry}
          onClick={() => open(entry)}
          onDone={() => setEntries((list) => list.filter((e) => e.key !== entry.key))}
        />
      ))}
    </div>
  );
}
