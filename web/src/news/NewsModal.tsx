import { useEffect, useLayoutEffect, useRef, type MouseEvent } from 'react';
import { openExternal } from '../api/shell';
import type { NewsItem } from '../api/types';
import type { InAppTarget } from '../app/controller/inAppTarget';
import { externalLinkUrl, inAppLinkTarget } from '../links/linkRules';
import { readerDate } from './articleText';
import { articleNodes } from './articleCache';
import { fillInSteps } from './fillInSteps';
import { useModalLayer } from '../ui/modal';
import { CloseButton } from '../ui/CloseButton';

export interface NewsModalProps {
  item: NewsItem | null;
  onClose: () => void;
  onOpenInternalLink: (target: InAppTarget) => void;
}

/** The reader: one article over the main screen. */
export function NewsModal({ item, onClose, onOpenInternalLink }: NewsModalProps) {
  const body = useRef<HTMLDivElement>(null);
  const overlay = useRef<HTMLDivElement>(null);
  const html = item?.content_html;
  // The focus is not moved into the reader, but nothing behind it can be reached while it is open;
  // closing gives the focus back to the card that opened it.
  useModalLayer(item !== null, [overlay], { statusAbove: true });

  // The cleaned nodes go straight in (no second parse of the markup), a screenful first.
  useLayoutEffect(() => {
    if (html === undefined || !body.current) return;
    return fillInSteps(body.current, articleNodes(html));
  }, [html]);

  useEffect(() => {
    if (!item) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.body.style.overflow = overflow;
    };
  }, [item, onClose]);

  if (!item) return null;

  // A link in the article never navigates the page: it opens in-app, in the default browser, or not at all.
  const onBodyClick = (e: MouseEvent) => {
    const link = (e.target as Element).closest('a[href]');
    if (!link || !e.currentTarget.contains(link)) return;
    e.preventDefault();
    const href = link.getAttribute('href') ?? '';
    const target = inAppLinkTarget(href);
    if (target) {
      onClose();
      onOpenInternalLink(target);
      return;
    }
    const url = externalLinkUrl(href);
    if (url) openExternal(url).catch(() => {});
  };
  // Nor does a middle click, which would ask for a new window.
  const onBodyAuxClick = (e: MouseEvent) => {
    if ((e.target as Element).closest('a')) e.preventDefault();
  };

  return (
    <div ref={overlay} className="news-modal" role="dialog" aria-modal="true" aria-labelledby="news-modal-title" onClick={onClose}>
      <div className="news-modal__panel shadow-panel-lg" onClick={(e) => e.stopPropagation()}>
        <CloseButton className="news-modal__close" iconSize={18} onClick={onClose} />
        <div className="news-modal__scroll">
          <p className="news-modal__date">{readerDate(item.created_at)}</p>
          <h2 id="news-modal-title" className="news-modal__title font-display">
            {item.title}
          </h2>
          {item.image_path && <img className="news-modal__image" src={item.image_path} loading="lazy" alt="" />}
          <div ref={body} className="news-content news-modal__body" onClick={onBodyClick} onAuxClick={onBodyAuxClick} />
        </div>
      </div>
    </div>
  );
}
