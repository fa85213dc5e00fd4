import { useRef, useState, type MutableRefObject } from 'react';
import i18n from 'i18next';
import { errorText } from '../../api/bridge';
import { launcherApi } from '../../api/launcherApi';
import type { NewsItem, PlayerAccount, PlayerSession, PushFeedItem } from '../../api/types';
import { displayPlayerId, playerDisplayName } from '../../accounts/playerIdentity';
import { useStableCallback } from './hooks';
import { topPushItems } from './pushItems';
import type { ShowToast } from './useToastState';

interface AccountDeps {
  mounted: MutableRefObject<boolean>;
  /** accountLoadSeq: every account load opens a new generation; older answers are void. */
  generation: MutableRefObject<number>;
  showToast: ShowToast;
  resetAccountState: () => void;
  requestPush: (lang: string) => { answer: Promise<PushFeedItem[]>; isNewest: () => boolean };
  requestNews: (lang: string, limited: boolean) => { answer: Promise<NewsItem[]>; isNewest: () => boolean };
  setNotifItems: (items: PushFeedItem[]) => void;
  setLastAckedPushId: (id: number) => void;
  setNewsItems: (items: NewsItem[]) => void;
  setLoginOpen: (open: boolean) => void;
  lang: string;
}

const value = <T,>(r: PromiseSettledResult<T>): T | undefined => (r.status === 'fulfilled' ? r.value : undefined);

/** The branch's active session, its saved accounts and what follows a change of them. */
export function useAccounts(d: AccountDeps) {
  const [playerSession, setPlayerSession] = useState<PlayerSession | null>(null);
  const [accounts, setAccounts] = useState<PlayerAccount[]>([]);

  const isCurrent = (mine: number) => d.mounted.current && mine === d.generation.current;

  /** Profile refresh: its list, and its active row as the session, while still current. */
  const refreshProfiles = (mine: number) => {
    launcherApi.refreshPlayerProfiles().then(
      (list) => {
        if (!isCurrent(mine)) return;
        setAccounts(list);
        const active = list.find((a) => a.active);
        if (active) setPlayerSession(active);
      },
      () => {},
    );
  };

  const loadAccount = useStableCallback(async (session: PlayerSession | null) => {
    const mine = ++d.generation.current;
    d.resetAccountState();
    setPlayerSession(session);
    const push = d.requestPush(d.lang);
    const news = d.requestNews(d.lang, false);
    const [list, settings, items, newsList] = await Promise.allSettled([
      launcherApi.listPlayerAccounts(),
      launcherApi.getNotificationSettings(),
      push.answer,
      news.answer,
    ]);
    if (!isCurrent(mine)) return;
    setAccounts(value(list) ?? []);
    const cursor = value(settings);
    if (cursor) d.setLastAckedPushId(cursor.last_acked_push_id);
    if (push.isNewest()) d.setNotifItems(topPushItems(value(items) ?? []));
    const newsItems = value(newsList);
    if (newsItems && news.isNewest()) d.setNewsItems(newsItems);
    refreshProfiles(mine);
  });

  /** Session and accounts at mount, then the profile refresh. */
  const loadInitialSession = () => {
    const mine = d.generation.current;
    Promise.all([launcherApi.getPlayerSession(), launcherApi.listPlayerAccounts()]).then(
      ([session, list]) => {
        if (!isCurrent(mine)) return;
        setPlayerSession(session);
        setAccounts(list);
        refreshProfiles(mine);
      },
      () => {},
    );
  };

  const enableAlerts = () => {
    launcherApi.setNotificationsEnabled(true).then(
      () => {
        if (!d.mounted.current) return;
        d.showToast(i18n.t('toast.alerts_enabled'));
        launcherApi.notifyAlertsEnabled(i18n.t('notif_confirm.title'), i18n.t('notif_confirm.body')).catch(() => {});
      },
      () => {},
    );
  };

  const onLoggedIn = useStableCallback(async (session: PlayerSession) => {
    d.setLoginOpen(false);
    void loadAccount(session);
    const mine = d.generation.current;
    launcherApi.trackLauncherEvent('sign_in').catch(() => {});
    const name = playerDisplayName(session);
    let alertsOn = true;
    try {
      alertsOn = (await launcherApi.getNotificationSettings()).notifications_enabled;
    } catch {
      alertsOn = true;
    }
    // A greeting for an account that is no longer the current one is dropped.
    if (!isCurrent(mine)) return;
    if (alertsOn) d.showToast(i18n.t('login.success', { name }));
    else
      d.showToast(i18n.t('login.success_alerts_off', { name }), {
        label: i18n.t('toast.enable_alerts'),
        onClick: enableAlerts,
      });
  });

  // One sign-out at a time: a second press while one runs sends nothing.
  const loggingOut = useRef(false);

  /**
   * "player_logout", then the branch's next account (or none) becomes the
   * current one. Rejects with the failure; gives false when another sign-out
   * was still running.
   */
  const signOut = useStableCallback(async (): Promise<boolean> => {
    if (loggingOut.current) return false;
    loggingOut.current = true;
    let next: PlayerSession | null;
    try {
      next = await launcherApi.playerLogout();
    } finally {
      loggingOut.current = false;
    }
    if (d.mounted.current) await loadAccount(next);
    return true;
  });

  const toastFailure = (err: unknown) => {
    if (d.mounted.current) d.showToast(errorText(err));
  };

  /** The header's sign-out: a failure shows its text, like a failed switch or removal. */
  const onSignOut = useStableCallback(() => signOut().then(() => undefined, toastFailure));

  const changeAccount = async (request: Promise<PlayerSession | null>) => {
    let next: PlayerSession | null;
    try {
      next = await request;
    } catch (err) {
      toastFailure(err);
      return;
    }
    if (d.mounted.current) await loadAccount(next);
  };

  const onSwitchAccount = useStableCallback((playerId: number) =>
    changeAccount(launcherApi.switchPlayerAccount(playerId)),
  );
  const onRemoveAccount = useStableCallback((playerId: number) =>
    changeAccount(launcherApi.removePlayerAccount(playerId)),
  );

  const onCopyId = useStableCallback(async () => {
    if (!playerSession || playerSession.player_id == null) return;
    try {
      await navigator.clipboard.writeText(String(displayPlayerId(playerSession)));
    } catch {
      return;
    }
    if (d.mounted.current) d.showToast(i18n.t('header.id_copied'));
  });

  /** The chat panel's request to sign in again: sign out, then the sign-in dialog. */
  const onRelogin = useStableCallback(() =>
    signOut().then((ran) => {
      if (ran && d.mounted.current) d.setLoginOpen(true);
    }, toastFailure),
  );

  /** Public Test keeps no launcher session: drop everything of the account. */
  const clearAccounts = () => {
    d.generation.current += 1;
    d.resetAccountState();
    setPlayerSession(null);
    setAccounts([]);
  };

  return {
    playerSession,
    accounts,
    loadAccount,
    loadInitialSession,
    clearAccounts,
    onLoggedIn,
    signOut,
    onSignOut,
    onSwitchAccount,
    onRemoveAccount,
    onCopyId,
    onRelogin,
  };
}
