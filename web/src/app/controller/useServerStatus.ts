import { useEffect, useRef, useState, type MutableRefObject } from 'react';
import { launcherApi } from '../../api/launcherApi';
import type { Branch } from '../../api/types';
import { withTimeout } from '../../api/withTimeout';
import { useMirror, useStableCallback } from './hooks';

export type ServerState = 'checking' | 'online' | 'offline';

export const SERVER_POLL_MS = 45_000;

/** Game-server status of the page's branch, polled every 45 s while the window is seen. A poll that
 * falls while it is hidden (in the tray) is made up at once when it shows again: nobody reads the
 * status meanwhile, and each check re-renders the whole screen. */
export function useServerStatus(mounted: MutableRefObject<boolean>, branch: Branch) {
  const [serverStatus, setServerStatus] = useState<ServerState>('checking');
  const [playerCount, setPlayerCount] = useState<number | null>(null);
  const seq = useRef(0);
  const currentBranch = useMirror(branch);

  const checkServerStatus = useStableCallback(async () => {
    const mine = ++seq.current;
    const current = () => mounted.current && mine === seq.current;
    setServerStatus('checking');
    try {
      const answer = await withTimeout(launcherApi.checkServerStatus(), 10_000, 'server status timed out');
      // An answer about another branch says nothing about this one.
      if (!current() || answer.branch !== currentBranch.current) return;
      setServerStatus(answer.online ? 'online' : 'offline');
      setPlayerCount(answer.player_count ?? null);
    } catch {
      if (!current()) return;
      setServerStatus('offline');
      setPlayerCount(null);
    }
  });

  useEffect(() => {
    let missed = false;
    void checkServerStatus();
    const poll = setInterval(() => {
      if (document.visibilityState === 'hidden') missed = true;
      else void checkServerStatus();
    }, SERVER_POLL_MS);
    const onShown = () => {
      if (!missed || document.visibilityState === 'hidden') return;
      missed = false;
      void checkServerStatus();
    };
    document.addEventListener('visibilitychange', onShown);
    return () => {
      clearInterval(poll);
      document.removeEventListener('visibilitychange', onShown);
      seq.current += 1;
    };
  }, [branch, checkServerStatus]);

  return { serverStatus, playerCount };
}
