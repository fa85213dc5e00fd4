import { useEffect, useRef, useState, type MutableRefObject } from 'react';
import { errorText } from '../../api/bridge';
import { launcherApi } from '../../api/launcherApi';
import type { PushFeedItem } from '../../api/types';
import { withTimeout } from '../../api/withTimeout';
import { useStableCallback } from './hooks';
import { mergePushItems, topPushItems, unreadPushCount } from './pushItems';
import type { ShowToast } from './useToastState';

/**
 * The bell's push items and the acknowledged cursor. A list from a request
 * replaces the shown one only while that request is the newest push request
 * and the account it was asked for is still the current one.
 */
export function usePushItems(
  mounted: MutableRefObject<boolean>,
  lang: string,
  accountGeneration: MutableRefObject<number>,
  showToast: ShowToast,
) {
  const [notifItems, setNotifItems] = useState<PushFeedItem[]>([]);
  const [lastAckedPushId, setLastAckedPushId] = useState(0);
  const pushSeq = useRef(0);

  /** Starts a push-feed request and tells whether its answer may still land. */
  const requestPush = (language: string, limitMs?: number) => {
    const mine = ++pushSeq.current;
    const generation = accountGeneration.current;
    const request = launcherApi.refreshPushFeed(language);
    const answer = limitMs ? withTimeout(request, limitMs, 'Notification refresh timed out') : request;
    const isNewest = () => mounted.current && mine === pushSeq.current && generation === accountGeneration.current;
    return { answer, isNewest };
  };

  const onNotificationsUpdated = useStableCallback((items: PushFeedItem[]) => {
    setNotifItems((current) => mergePushItems(current, items));
  });

  const onNotifOpen = useStableCallback(() => {
    const highest = notifItems.reduce((m, item) => Math.max(m, item.id), lastAckedPushId);
    if (highest <= lastAckedPushId) return;
    setLastAckedPushId(highest);
    launcherApi.ackPushSeen(highest).catch(() => {});
  });

  const onNotifClear = useStableCallback(async () => {
    const highest = notifItems.reduce((m, item) => Math.max(m, item.id), 0);
    if (highest <= 0) return;
    setNotifItems((current) => current.filter((item) => item.id > highest));
    setLastAckedPushId((acked) => Math.max(acked, highest));
    try {
      await launcherApi.clearPushNotifications(highest);
    } catch (err) {
      if (!mounted.current) return;
      showToast(errorText(err));
      const generation = accountGeneration.current;
      launcherApi.getNotificationSettings().then(
        (settings) => {
          if (mounted.current && generation === accountGeneration.current) setLastAckedPushId(settings.last_acked_push_id);
        },
        () => {},
      );
      const { answer, isNewest } = requestPush(lang);
      answer.then(
        (items) => {
          if (isNewest()) setNotifItems(topPushItems(items));
        },
        () => {},
      );
    }
  });

  // The back end learns the page's language, then the bell refills in it.
  useEffect(() => {
    let cancelled = false;
    launcherApi.setActiveLocale(lang).catch(() => {});
    const { answer, isNewest } = requestPush(lang, 20_000);
    answer.then(
      (items) => {
        if (!cancelled && isNewest()) setNotifItems(topPushItems(items));
      },
      () => {},
    );
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lang]);

  return {
    notifItems,
    setNotifItems,
    lastAckedPushId,
    setLastAckedPushId,
    notifUnread: unreadPushCount(notifItems, lastAckedPushId),
    onNotificationsUpdated,
    onNotifOpen,
    onNotifClear,
    requestPush,
  };
}
