import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown, ChevronUp } from 'lucide-react';
import type { NewsItem } from '../api/types';
import type { InAppTarget } from '../app/controller/inAppTarget';
import { CRYSTAL, NewsCard, NewsSkeleton } from './NewsCard';
import { prepareArticles } from './articleCache';
import { NewsModal } from './NewsModal';
import './news.css';

export const COLLAPSED_CARDS = 3;

export interface NewsFeedProps {
  items: NewsItem[];
  isLoading?: boolean;
  onOpenInternalLink: (target: InAppTarget) => void;
}

/** The news section: cards of the latest articles and the reader of one of them. */
export function NewsFeed({ items, isLoading = false, onOpenInternalLink }: NewsFeedProps) {
  const { t } = useTranslation();
  const [selected, setSelected] = useState<NewsItem | null>(null);
  const [expanded, setExpanded] = useState(false);
  const close = useCallback(() => setSelected(null), []);
  const visible = expanded ? items : items.slice(0, COLLAPSED_CARDS);

  // The articles on screen are cleaned while the page is idle, ready for the reader.
  useEffect(() => prepareArticles(visible.map((item) => item.content_html)), [items, expanded]); // eslint-disable-line react-hooks/exhaustive-deps

  let body;
  if (isLoading && visible.length === 0) {
    body = (
      <div className="news-feed__grid" aria-busy="true" aria-live="polite">
        {Array.from({ length: COLLAPSED_CARDS }, (_, i) => (
          <NewsSkeleton key={i} />
        ))}
      </div>
    );
  } else if (visible.length === 0) {
    body = (
      <div className="news-feed__empty">
        <img className="news-feed__empty-crystal" src={CRYSTAL} alt="" aria-hidden="true" />
        <div>
          <p className="news-feed__empty-title">{t('news.empty_title')}</p>
          <p className="news-feed__empty-body">{t('news.empty_body')}</p>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="news-feed__grid">
        {visible.map((item) => (
          <NewsCard key={item.id} item={item} onOpen={() => setSelected(item)} />
        ))}
      </div>
    );
  }

  return (
    <section className="news-feed">
      <div className="news-feed__header">
        <h2 className="news-feed__heading font-display">{t('news.heading')}</h2>
        <span className="ecosystem-section-label">{t('news.live_feed')}</span>
      </div>
      {body}
      {items.length > COLLAPSED_CARDS && (
        <button type="button" className="news-feed__toggle" aria-expanded={expanded} onClick={() => setExpanded((x) => !x)}>
          {expanded ? t('news.show_less') : t('news.see_more')}
          {expanded ? <ChevronUp size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
        </button>
      )}
      <NewsModal item={selected} onClose={close} onOpenInternalLink={onOpenInternalLink} />
    </section>
  );
}
