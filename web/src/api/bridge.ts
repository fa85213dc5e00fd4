/**
 * The page's one seam to whatever hosts it: the global `window.__BRIMVALE_IPC__`
 * that the shell (or a test harness) installs before the page's scripts run.
 *
 *   invoke(cmd, args) -> Promise      resolves with the JSON result (null for
 *                                     "nothing"), rejects with a plain string
 *   transformCallback(fn, once) -> n  registers fn, returns its handler number
 *   unregisterCallback(n)             forgets it
 *   metadata.currentWindow.label      label of the window showing this page
 *   metadata.currentWebview.label
 *
 * Every call sends exactly one argument object: camelCase keys, {} when the
 * command takes none, null (never a missing key) for an optional value.
 *
 * Shell operations the page calls, with their exact argument objects:
 *
 *   "plugin:event|listen"            {event: string, target: {kind: "Any"}, handler: number}
 *                                    -> number, the subscription id (eventId).
 *                                    From then on each message of `event` is
 *                                    delivered by calling the callback registered
 *                                    under `handler` with {event, id: eventId, payload}.
 *   "plugin:event|unlisten"          {event: string, eventId: number} -> null
 *   "plugin:app|version"             {} -> string (the package version)
 *   "plugin:window|current_monitor"  {} -> {name, scaleFactor, position: {x, y},
 *                                    size: {width, height}, workArea: {position, size}}
 *                                    (physical pixels) or null; the calling window is meant
 *   "plugin:window|set_size"         {label: string, value: {Logical: {width, height}}} -> null
 *   "plugin:window|center"           {label: string} -> null
 *   "plugin:shell|open"              {path: string} (http, https, mailto or tel link) -> null
 *
 * `label` is the calling window's own label, read from the metadata above.
 */

export type EventMessage<T> = { event: string; id: number; payload: T };
export type UnlistenFn = () => void;

interface BrimvaleIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void, once: boolean): number;
  unregisterCallback(id: number): void;
  metadata?: { currentWindow?: { label?: string }; currentWebview?: { label?: string } };
}

declare global {
  interface Window {
    __BRIMVALE_IPC__?: BrimvaleIpc;
  }
}

const NO_BRIDGE = 'launcher bridge is not available';

function ipc(): BrimvaleIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__BRIMVALE_IPC__;
}

/** Calls a command. Without a host bridge every call rejects with an Error. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject(new Error(NO_BRIDGE));
  try {
    return bridge.invoke(cmd, args) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/** Label of the window this page runs in ("main" for the main screen). */
export function currentWindowLabel(): string | undefined {
  const meta = ipc()?.metadata;
  return meta?.currentWindow?.label ?? meta?.currentWebview?.label;
}

/**
 * Subscribes `handler` to every message of `event` until the returned release
 * function is called. Release stops delivery at once, before the shell has
 * confirmed the unsubscription.
 */
export async function listen<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  const bridge = ipc();
  if (!bridge) throw new Error(NO_BRIDGE);
  let released = false;
  const callbackId = bridge.transformCallback((message) => {
    if (!released) handler(message as EventMessage<T>);
  }, false);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callbackId });
  } catch (err) {
    bridge.unregisterCallback(callbackId);
    throw err;
  }
  return () => {
    if (released) return;
    released = true;
    bridge.unregisterCallback(callbackId);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

/** Text of a failure as the page shows it: an Error's message, else the rejection as text. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}
