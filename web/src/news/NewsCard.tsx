import { useMemo, type KeyboardEvent } from 'react';
import type { NewsItem } from '../api/types';
import { articleSummaryText, cardDate } from './articleText';

export const CRYSTAL = '/brand/Brimvale-Crystal.png';

export interface NewsCardProps {
  item: NewsItem;
  onOpen: () => void;
}

/** One article as a picture card with its date, title and a line of its text. */
export function NewsCard({ item, onOpen }: NewsCardProps) {
  const summary = useMemo(() => articleSummaryText(item.content_html), [item.content_html]);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    onOpen();
  };
  return (
    <div className="news-card shadow-panel" role="button" tabIndex={0} aria-haspopup="dialog" onClick={onOpen} onKeyDown={onKeyDown}>
      {item.image_path ? (
        <img className="news-card__image" src={item.image_path} loading="lazy" alt="" aria-hidden="true" />
      ) : (
        <div className="news-card__gradient">
          <img className="news-card__crystal" src={CRYSTAL} alt="" aria-hidden="true" />
        </div>
      )}
      <div className="news-card__shade" />
      <span className="news-card__date">{cardDate(item.created_at)}</span>
      <div className="news-card__text">
        <h3 className="news-card__title">{item.title}</h3>
        <p className="news-card__summary">{summary}</p>
      </div>
    </div>
  );
}

/** A card's place while the first news load runs. */
export function NewsSkeleton() {
  return (
    <div className="news-card news-card--skeleton animate-pulse" aria-hidden="true">
      <div className="news-card__gradient" />
      <div className="news-card__shade" />
      <span className="news-skeleton__date" />
      <div className="news-card__text">
        <span className="news-skeleton__bar news-skeleton__bar--title" />
        <span className="news-skeleton__bar news-skeleton__bar--summary" />
      </div>
    </div>
  );
}
