import { useRef, useState } from 'react';
import { errorText } from '../api/bridge';
import { useMountedRef } from '../app/controller/hooks';

export type BusyAction = 'reset' | 'uninstall' | 'verify' | 'lock_dev' | 'test_notif' | 'logout' | 'open_install' | 'open_logs';

/** The drawer's busy marker, shared by all its sections: one value, naming the action started last. */
export interface DrawerActions {
  busy: BusyAction | null;
  /** Runs one action under the busy marker; its failure goes to the toast. Gives whether it succeeded. */
  run: (name: BusyAction, action: () => Promise<unknown>) => Promise<boolean>;
  /** Marks an action as started; false when it still runs (a second press sends nothing). */
  claim: (name: BusyAction) => boolean;
  /** Marks a claimed action as ended. */
  release: (name: BusyAction) => void;
}

export function useDrawerActions(onToast: (message: string) => void): DrawerActions {
  const mounted = useMountedRef();
  const [busy, setBusy] = useState<BusyAction | null>(null);
  // Actions still running: a second press of a row whose action has not ended sends nothing.
  const running = useRef(new Set<BusyAction>());

  const claim = (name: BusyAction) => {
    if (running.current.has(name)) return false;
    running.current.add(name);
    setBusy(name);
    return true;
  };

  const release = (name: BusyAction) => {
    running.current.delete(name);
    if (mounted.current) setBusy(null);
  };

  const run = async (name: BusyAction, action: () => Promise<unknown>): Promise<boolean> => {
    if (!claim(name)) return false;
    try {
      await action();
      return true;
    } catch (err) {
      if (mounted.current) onToast(errorText(err));
      return false;
    } finally {
      release(name);
    }
  };

  return { busy, run, claim, release };
}
