import { useRef, useState, type MutableRefObject } from 'react';
import i18n from 'i18next';
import { errorText } from '../../api/bridge';
import { launcherApi } from '../../api/launcherApi';
import type { GameExitedEvent, UpdateProgressEvent } from '../../api/types';
import { useStableCallback } from './hooks';
import type { ShowToast } from './useToastState';

export const LAUNCHING_TO_RUNNING_MS = 3_500;

/** Starting the game, following its exit, and installing or updating it. */
export function useGame(mounted: MutableRefObject<boolean>, showToast: ShowToast, checkStatus: () => Promise<void>) {
  const [isLaunching, setIsLaunching] = useState(false);
  const [isRunning, setIsRunning] = useState(false);
  const [isUpdating, setIsUpdating] = useState(false);
  const [updateProgress, setUpdateProgress] = useState<UpdateProgressEvent | null>(null);
  const launchSeq = useRef(0);
  const runningTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const updateInFlight = useRef(false);

  const clearRunningTimer = () => {
    if (runningTimer.current !== null) clearTimeout(runningTimer.current);
    runningTimer.current = null;
  };

  const onPlay = useStableCallback(async () => {
    launcherApi.trackLauncherEvent('play_click').catch(() => {});
    const mine = ++launchSeq.current;
    clearRunningTimer();
    setIsLaunching(true);
    setIsRunning(false);
    try {
      await launcherApi.launchGame();
    } catch (err) {
      if (!mounted.current) return;
      if (mine === launchSeq.current) {
        setIsLaunching(false);
        setIsRunning(false);
      }
      showToast(errorText(err));
      return;
    }
    if (!mounted.current) return;
    runningTimer.current = setTimeout(() => {
      runningTimer.current = null;
      if (mounted.current && mine === launchSeq.current) {
        setIsLaunching(false);
        setIsRunning(true);
      }
    }, LAUNCHING_TO_RUNNING_MS);
  });

  const onGameExited = useStableCallback((event: GameExitedEvent) => {
    launchSeq.current += 1;
    clearRunningTimer();
    setIsLaunching(false);
    setIsRunning(false);
    if (event.exit_code !== 0) showToast(i18n.t('toast.game_exited', { code: event.exit_code }));
  });

  const onUpdate = useStableCallback(async () => {
    // The back end supports one install at a time.
    if (updateInFlight.current) return;
    updateInFlight.current = true;
    setIsUpdating(true);
    setUpdateProgress(null);
    try {
      await launcherApi.startUpdate();
      launcherApi.trackLauncherEvent('update_success').catch(() => {});
      if (mounted.current) await checkStatus();
    } catch (err) {
      if (mounted.current) showToast(errorText(err));
    } finally {
      updateInFlight.current = false;
      if (mounted.current) {
        setIsUpdating(false);
        setUpdateProgress(null);
      }
    }
  });

  return {
    isLaunching,
    isRunning,
    isUpdating,
    updateProgress,
    setUpdateProgress,
    onPlay,
    onGameExited,
    onUpdate,
    clearRunningTimer,
  };
}
