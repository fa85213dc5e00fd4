import { useEffect, useRef, useState, type MutableRefObject } from 'react';
import { errorText } from '../../api/bridge';
import { launcherApi } from '../../api/launcherApi';
import type { LauncherUpdateInfo, LauncherUpdateProgress } from '../../api/types';
import { withTimeout } from '../../api/withTimeout';
import { useMirror, useStableCallback } from './hooks';
import type { ShowToast } from './useToastState';

export type LauncherGate = 'checking' | 'mandatory' | 'clear';

/** The launcher's own update: the check, the gate and the apply step. */
export function useLauncherUpdate(mounted: MutableRefObject<boolean>, showToast: ShowToast) {
  const [launcherUpdate, setLauncherUpdate] = useState<LauncherUpdateInfo | null>(null);
  const [launcherUpdateProgress, setLauncherUpdateProgress] = useState<LauncherUpdateProgress | null>(null);
  const [isApplyingLauncherUpdate, setApplying] = useState(false);
  const [launcherGate, setLauncherGate] = useState<LauncherGate>('checking');
  const [launcherUpdateError, setLauncherUpdateError] = useState<string | null>(null);
  const applyInFlight = useRef(false);
  const gate = useMirror(launcherGate);

  const checkLauncherUpdate = useStableCallback(async () => {
    try {
      const offer = await withTimeout(launcherApi.checkLauncherUpdate(), 20_000, 'Launcher update check timed out');
      if (!mounted.current) return;
      setLauncherUpdate(offer);
      setLauncherGate(offer ? 'mandatory' : 'clear');
    } catch {
      if (mounted.current) setLauncherGate('clear');
    }
  });

  const applyLauncherUpdate = useStableCallback(async () => {
    if (applyInFlight.current) return;
    const fromGate = gate.current === 'mandatory';
    applyInFlight.current = true;
    setApplying(true);
    setLauncherUpdateProgress(null);
    setLauncherUpdateError(null);
    try {
      // On success the launcher restarts into the new version; nothing follows here.
      await launcherApi.applyLauncherUpdate();
    } catch (err) {
      applyInFlight.current = false;
      if (!mounted.current) return;
      const text = errorText(err);
      setApplying(false);
      setLauncherUpdateError(text);
      if (!fromGate) showToast(text);
    }
  });

  // Every entry into the mandatory gate starts the update.
  useEffect(() => {
    if (launcherGate === 'mandatory') void applyLauncherUpdate();
  }, [launcherGate, applyLauncherUpdate]);

  return {
    launcherUpdate,
    launcherUpdateProgress,
    setLauncherUpdateProgress,
    isApplyingLauncherUpdate,
    launcherGate,
    launcherUpdateError,
    checkLauncherUpdate,
    applyLauncherUpdate,
  };
}
