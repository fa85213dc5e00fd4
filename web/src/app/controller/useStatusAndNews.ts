import { useEffect, useRef, useState, type MutableRefObject } from 'react';
import { errorText } from '../../api/bridge';
import { launcherApi } from '../../api/launcherApi';
import type { NewsItem, UpdateStatus } from '../../api/types';
import { withTimeout } from '../../api/withTimeout';
import { useStableCallback } from './hooks';
import { classifyStatusError, type ErrorBannerState } from './statusError';

export const STATUS_LIMIT_MS = 25_000;
export const NEWS_LIMIT_MS = 20_000;

/**
 * The game's update status, the news list and the one error banner they share.
 * Only the newest status check and the newest news request change state.
 */
export function useStatusAndNews(mounted: MutableRefObject<boolean>, lang: string) {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [isChecking, setIsChecking] = useState(true);
  const [newsItems, setNewsItems] = useState<NewsItem[]>([]);
  const [newsLoaded, setNewsLoaded] = useState(false);
  const [bannerState, setBannerState] = useState<ErrorBannerState | null>(null);
  const [isRetrying, setIsRetrying] = useState(false);
  const statusCheckSeq = useRef(0);
  const newsSeq = useRef(0);
  const newsEverLoaded = useRef(false);

  const checkStatus = useStableCallback(async () => {
    const mine = ++statusCheckSeq.current;
    const current = () => mounted.current && mine === statusCheckSeq.current;
    setIsChecking(true);
    const raiseBanner = (text: string) =>
      setBannerState({ kind: classifyStatusError(text), detail: text, onRetry: () => void checkStatus() });
    try {
      const answer = await withTimeout(launcherApi.checkForUpdate(), STATUS_LIMIT_MS, 'Status check timed out');
      if (!current()) return;
      setStatus(answer);
      if (answer.kind === 'network_error') raiseBanner(answer.message);
      else setBannerState((b) => (b && b.kind !== 'network_news' ? null : b));
    } catch (err) {
      if (current()) raiseBanner(errorText(err));
    } finally {
      if (current()) {
        setIsChecking(false);
        setIsRetrying(false);
      }
    }
  });

  /** Voids the status answer in flight and shows the check as running. */
  const voidStatusCheck = () => {
    statusCheckSeq.current += 1;
    setIsChecking(true);
  };

  const newsSucceeded = (items: NewsItem[]) => {
    setNewsItems(items);
    newsEverLoaded.current = true;
    setBannerState((b) => (b?.kind === 'network_news' ? null : b));
  };

  const newsFailed = (err: unknown) => {
    if (newsEverLoaded.current) return;
    const detail = errorText(err);
    setBannerState((b) =>
      b?.kind === 'network_status' ? b : { kind: 'network_news', detail, onRetry: () => void refreshNews() },
    );
  };

  /** One news request; its answer lands only while it is the newest news request. */
  const requestNews = (language: string, limited: boolean) => {
    const mine = ++newsSeq.current;
    const request = launcherApi.fetchNews(language);
    const answer = limited ? withTimeout(request, NEWS_LIMIT_MS, 'News refresh timed out') : request;
    return { answer, isNewest: () => mounted.current && mine === newsSeq.current };
  };

  const refreshNews = useStableCallback(async () => {
    const { answer, isNewest } = requestNews(lang, true);
    try {
      const items = await answer;
      if (isNewest()) newsSucceeded(items);
    } catch (err) {
      if (isNewest()) newsFailed(err);
    } finally {
      if (mounted.current) setIsRetrying(false);
    }
  });

  // The news of the current language; a language change cancels the load in flight.
  useEffect(() => {
    let cancelled = false;
    const { answer, isNewest } = requestNews(lang, true);
    answer
      .then(
        (items) => {
          if (!cancelled && isNewest()) newsSucceeded(items);
        },
        (err) => {
          if (!cancelled && isNewest()) newsFailed(err);
        },
      )
      .finally(() => {
        if (!cancelled && mounted.current) setNewsLoaded(true);
      });
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lang]);

  return {
    status,
    isChecking,
    newsItems,
    setNewsItems,
    newsLoaded,
    bannerState,
    setBannerState,
    isRetrying,
    setIsRetrying,
    checkStatus,
    voidStatusCheck,
    refreshNews,
    requestNews,
  };
}
