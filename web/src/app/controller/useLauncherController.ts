// The main screen's one owner of application state: it issues the back-end
// commands, follows the back-end events, runs the page's timers and hands
// state and callbacks to the components.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from 'i18next';
import { errorText } from '../../api/bridge';
import { launcherApi } from '../../api/launcherApi';
import type { Branch, PlaytimeStats } from '../../api/types';
import { useChat, type ChatLayer } from '../../chat/useChat';
import type { InAppTarget } from './inAppTarget';
import { useMirror, useMountedRef, useStableCallback } from './hooks';
import { useAccounts } from './useAccounts';
import { useSubscriptions } from './useEventSubscriptions';
import { useGame } from './useGame';
import { useLauncherUpdate } from './useLauncherUpdate';
import { usePushItems } from './usePushItems';
import { useServerStatus } from './useServerStatus';
import { useStatusAndNews } from './useStatusAndNews';
import { useToastState } from './useToastState';
import { useWindowFit } from './useWindowFit';

export const AUTO_REFRESH_MS = 600_000;
export const RETURN_REFRESH_MIN_MS = 60_000;
export const CHAT_PULSE_MS = 2_500;

export function useLauncherController() {
  const { i18n: i18nInstance } = useTranslation();
  const lang = i18nInstance.language;
  const mounted = useMountedRef();
  const { toastMessage, toastAction, showToast } = useToastState();

  const [devModeAvailable, setDevModeAvailable] = useState(false);
  const [devModeUnlocked, setDevModeUnlocked] = useState(false);
  const [branch, setBranch] = useState<Branch>('prod');
  const [branchBusy, setBranchBusy] = useState(false);
  const [playtime, setPlaytime] = useState<PlaytimeStats | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [loginOpen, setLoginOpen] = useState(false);
  const [inAppTarget, setInAppTarget] = useState<InAppTarget | null>(null);
  const [chatOpen, setChatOpen] = useState(false);
  const [chatPulse, setChatPulse] = useState(false);
  const accountLoadSeq = useRef(0);
  const lastRefreshAt = useRef(Date.now());

  const launcher = useLauncherUpdate(mounted, showToast);
  const server = useServerStatus(mounted, branch);
  const sn = useStatusAndNews(mounted, lang);
  const game = useGame(mounted, showToast, sn.checkStatus);
  const push = usePushItems(mounted, lang, accountLoadSeq, showToast);

  const accountAvailable = branch !== 'public_test';
  const chatAllowed = branch === 'prod' || ((branch === 'test' || branch === 'dev') && devModeAvailable && devModeUnlocked);

  // Chat wiring: the layer below owns the chat data; the controller owns the panel.
  const chatOpenMirror = useMirror(chatOpen);
  const activePeerMirror = useRef<number | null>(null);
  const isConversationVisible = useStableCallback(
    (peerId: number) => chatOpenMirror.current && document.hasFocus() && activePeerMirror.current === peerId,
  );
  const onIncoming = useStableCallback(({ peerId }: { peerId: number }) => {
    if (isConversationVisible(peerId)) return;
    launcherApi.notifyChatMessage(peerId).catch(() => {});
    setChatPulse(true);
  });
  const chatLayer = useRef<ChatLayer | null>(null);

  const resetAccountState = () => {
    chatLayer.current?.clearAccountState();
    setChatOpen(false);
    setChatPulse(false);
    push.setNotifItems([]);
    push.setLastAckedPushId(0);
    launcherApi.setUnreadBadge(0).catch(() => {});
  };

  const accounts = useAccounts({
    mounted,
    generation: accountLoadSeq,
    showToast,
    resetAccountState,
    requestPush: push.requestPush,
    requestNews: sn.requestNews,
    setNotifItems: push.setNotifItems,
    setLastAckedPushId: push.setLastAckedPushId,
    setNewsItems: sn.setNewsItems,
    setLoginOpen,
    lang,
  });
  const chat = useChat(accounts.playerSession !== null && chatAllowed, {
    onIncoming,
    isConversationVisible,
    accountKey: accounts.playerSession?.player_id ?? null,
  });
  chatLayer.current = chat;
  activePeerMirror.current = chat.activePeer;
  const chatReady = accounts.playerSession !== null && chatAllowed && chat.available;

  /** Developer-mode flags and the effective branch; gives the branch, or undefined on failure. */
  const loadDevInfo = async (): Promise<Branch | undefined> => {
    try {
      const [available, unlocked, effective] = await Promise.all([
        launcherApi.isDevModeAvailable(),
        launcherApi.isDevModeUnlocked(),
        launcherApi.getBranch(),
      ]);
      if (!mounted.current) return undefined;
      setDevModeAvailable(available);
      setDevModeUnlocked(unlocked);
      setBranch(effective);
      return effective;
    } catch {
      return undefined;
    }
  };

  const reloadAll = useStableCallback(async () => {
    sn.voidStatusCheck();
    const effective = await loadDevInfo();
    if (!mounted.current) return;
    const status = sn.checkStatus();
    if (effective === 'public_test') {
      accounts.clearAccounts();
    } else {
      const session = await launcherApi.getPlayerSession().catch(() => null);
      if (mounted.current) await accounts.loadAccount(session);
    }
    await status;
  });

  // Mirrors branchBusy at once, so that a second press before the next render sends nothing.
  const switchingBranch = useRef(false);
  const switchBranch = useStableCallback(async (name: Branch) => {
    if (name === branch || switchingBranch.current) return;
    switchingBranch.current = true;
    setBranchBusy(true);
    try {
      await launcherApi.setBranch(name);
      showToast(i18n.t('settings.toast.branch_switched', { branch: i18n.t(`settings.branch.${name}`) }));
      await reloadAll();
    } catch (err) {
      if (mounted.current) showToast(errorText(err));
    } finally {
      switchingBranch.current = false;
      if (mounted.current) setBranchBusy(false);
    }
  });

  const refreshAll = useStableCallback(async () => {
    if (game.isUpdating || game.isLaunching || game.isRunning) return;
    lastRefreshAt.current = Date.now();
    await Promise.allSettled([sn.checkStatus(), sn.refreshNews(), launcher.checkLauncherUpdate()]);
  });

  const openPendingChat = useStableCallback(async () => {
    if (!chatReady) return;
    const peer = await launcherApi.takePendingChatPeer().catch(() => null);
    if (peer == null || !mounted.current) return;
    setChatOpen(true);
    launcherApi.trackLauncherEvent('chat_open').catch(() => {});
    await chat.openConversation(peer);
  });

  /** The header's and the bell's sign-in: the dialog exists only where accounts do. */
  const onSignIn = useStableCallback(() => {
    if (accountAvailable) setLoginOpen(true);
  });

  /** The drawer's sign-in row: the drawer gives way to the dialog. */
  const onOpenLogin = useStableCallback(() => {
    setSettingsOpen(false);
    onSignIn();
  });

  const onOpenChat = useStableCallback(() => {
    setChatOpen(true);
    launcherApi.trackLauncherEvent('chat_open').catch(() => {});
  });

  // 1. A pending chat peer opens once chat is ready.
  useEffect(() => {
    if (chatReady) void openPendingChat();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chat.available, accounts.playerSession?.player_id, chat.openConversation]);

  // 2. ...and when the window is focused or a chat notification is clicked.
  useSubscriptions(() => [launcherApi.onChatNotificationOpen(() => void openPendingChat())]);
  useEffect(() => {
    const onFocus = () => void openPendingChat();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [openPendingChat]);

  // 3. The dock badge follows the chat's unread total.
  useEffect(() => {
    launcherApi.setUnreadBadge(chat.totalUnread).catch(() => {});
  }, [chat.totalUnread]);

  // 4, 5. The chat button's pulse ends when the panel opens or after 2.5 s.
  useEffect(() => {
    if (chatOpen) setChatPulse(false);
  }, [chatOpen]);
  useEffect(() => {
    if (!chatPulse) return;
    const timer = setTimeout(() => setChatPulse(false), CHAT_PULSE_MS);
    return () => clearTimeout(timer);
  }, [chatPulse]);

  // 6. Mount.
  useEffect(() => {
    launcherApi.trackLauncherEvent('open').catch(() => {});
    void loadDevInfo();
    void sn.checkStatus();
    void launcher.checkLauncherUpdate();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // 9. Automatic refresh, only while the page is visible.
  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible') void refreshAll();
    }, AUTO_REFRESH_MS);
    return () => clearInterval(timer);
  }, [refreshAll]);

  // 10. Refresh on return to the window, at most once a minute.
  useEffect(() => {
    const onReturn = () => {
      if (document.visibilityState !== 'visible') return;
      if (Date.now() - lastRefreshAt.current >= RETURN_REFRESH_MIN_MS) void refreshAll();
    };
    document.addEventListener('visibilitychange', onReturn);
    window.addEventListener('focus', onReturn);
    return () => {
      document.removeEventListener('visibilitychange', onReturn);
      window.removeEventListener('focus', onReturn);
    };
  }, [refreshAll]);

  // 12. Back-end events.
  useSubscriptions(
    () => [
      launcherApi.onUpdateProgress((p) => game.setUpdateProgress(p)),
      launcherApi.onGameExited((e) => game.onGameExited(e)),
      launcherApi.onLauncherUpdateProgress((p) => launcher.setLauncherUpdateProgress(p)),
      launcherApi.onNotificationsUpdated((items) => push.onNotificationsUpdated(items)),
      launcherApi.onPlaytimeUpdated((stats) => setPlaytime(stats)),
    ],
    game.clearRunningTimer,
  );

  // 13, 14, 16. Playtime, the alert cursor and the session.
  useEffect(() => {
    launcherApi.getPlaytimeStats().then((stats) => mounted.current && setPlaytime(stats), () => {});
    launcherApi.getNotificationSettings().then(
      (settings) => mounted.current && push.setLastAckedPushId(settings.last_acked_push_id),
      () => {},
    );
    accounts.loadInitialSession();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // 17. Window fitting.
  useWindowFit([sn.newsLoaded, launcher.launcherUpdate === null, sn.bannerState === null, sn.status?.kind, lang]);

  return {
    lang,
    // state
    ...sn,
    ...game,
    ...push,
    ...launcher,
    ...server,
    ...accounts,
    toastMessage,
    toastAction,
    devModeAvailable,
    devModeUnlocked,
    branch,
    branchBusy,
    playtime,
    settingsOpen,
    loginOpen,
    inAppTarget,
    chatOpen,
    chatPulse,
    chat,
    // derived
    accountAvailable,
    chatAllowed,
    chatReady,
    // actions
    showToast,
    setSettingsOpen,
    setLoginOpen,
    setInAppTarget,
    setChatOpen,
    onOpenChat,
    onSignIn,
    onOpenLogin,
    switchBranch,
    reloadAll,
    refreshAll,
    openPendingChat,
  };
}

export type LauncherController = ReturnType<typeof useLauncherController>;
