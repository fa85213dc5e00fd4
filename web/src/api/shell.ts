// Operations of the desktop shell itself. The capability policy may refuse any
// of them; callers catch the refusal and carry on without a message.
import { currentWindowLabel, invoke } from './bridge';

export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea?: { position: { x: number; y: number }; size: { width: number; height: number } };
}

export const appVersion = () => invoke<string>('plugin:app|version');

export const currentMonitor = () => invoke<Monitor | null>('plugin:window|current_monitor');

export const setWindowSize = (width: number, height: number) =>
  invoke<null>('plugin:window|set_size', { label: currentWindowLabel() ?? null, value: { Logical: { width, height } } });

export const centerWindow = () => invoke<null>('plugin:window|center', { label: currentWindowLabel() ?? null });

const OPENABLE = new Set(['http:', 'https:', 'mailto:']);

/**
 * Opens a web or mail link with the desktop's default handler. Anything else is refused here,
 * before it reaches the shell (which refuses it as well).
 */
export function openExternal(path: string): Promise<null> {
  let scheme = '';
  try {
    scheme = new URL(path).protocol;
  } catch {
    // not an absolute URL: refused below
  }
  if (!OPENABLE.has(scheme)) return Promise.reject(new Error('only http, https and mailto links can be opened'));
  return invoke<null>('plugin:shell|open', { path });
}
