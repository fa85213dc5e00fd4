import { useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Bell, LogIn, Trash2 } from 'lucide-react';
import type { PushFeedItem } from '../api/types';
import { useDismiss } from '../ui/useDismiss';
import '../ui/controls.css';
import { CountBadge } from './CountBadge';
import { pushCategoryColor, pushItemAge } from './pushDisplay';

export interface NotificationBellProps {
  items: PushFeedItem[];
  unreadCount: number;
  /** Runs each time the panel opens. */
  onOpen: () => void;
  onClear: () => void;
  signedIn?: boolean;
  onSignIn?: () => void;
}

const AGE_TICK_MS = 60_000;

/** The bell button and its dropdown of push-feed items. */
export function NotificationBell({ items, unreadCount, onOpen, onClear, signedIn = true, onSignIn }: NotificationBellProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const buttonRef = useRef<HTMLButtonElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const titleId = useId();

  useDismiss(open, [buttonRef, panelRef], (by) => {
    setOpen(false);
    if (by === 'escape') buttonRef.current?.focus();
  });

  // Ages stay current while the panel is open.
  useEffect(() => {
    if (!open) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), AGE_TICK_MS);
    return () => clearInterval(timer);
  }, [open]);

  const toggle = () => {
    if (!open) onOpen();
    setOpen(!open);
  };
  const label = t('notifications.heading');

  return (
    <div className="tool-anchor">
      <button
        ref={buttonRef}
        type="button"
        className="tool-button ecosystem-control-surface"
        aria-label={label}
        title={label}
        aria-expanded={open}
        aria-haspopup="dialog"
        onClick={toggle}
      >
        <Bell size={18} strokeWidth={2.2} aria-hidden />
        <CountBadge count={unreadCount} />
      </button>
      {open && (
        <div ref={panelRef} className="bell-panel" role="dialog" aria-labelledby={titleId}>
          <div className="bell-panel__head">
            <h2 id={titleId} className="bell-panel__title font-display">
              {label}
            </h2>
            <div className="bell-panel__tools">
              <span className="ecosystem-section-label">{t('notifications.live_feed')}</span>
              {items.length > 0 && (
                <button
                  type="button"
                  className="bell-panel__clear"
                  aria-label={t('notifications.clear')}
                  title={t('notifications.clear')}
                  onClick={onClear}
                >
                  <Trash2 size={14} aria-hidden />
                </button>
              )}
            </div>
          </div>
          {!signedIn && onSignIn && (
            <button
              type="button"
              className="bell-panel__invite"
              onClick={() => {
                // As a menu does: the bell takes the focus back, and the dialog returns it there.
                setOpen(false);
                buttonRef.current?.focus();
                onSignIn();
              }}
            >
              <LogIn size={16} className="bell-panel__invite-icon" aria-hidden />
              <span className="bell-panel__invite-text">{t('notifications.signin_pitch')}</span>
              <span className="bell-panel__invite-pill">{t('settings.account.sign_in')}</span>
            </button>
          )}
          {items.length === 0 ? (
            <div className="bell-panel__empty">
              <p className="bell-panel__empty-title">{t('notifications.empty_title')}</p>
              <p className="bell-panel__empty-body">{t('notifications.empty_body')}</p>
            </div>
          ) : (
            <ul className="bell-panel__list">
              {items.map((item) => (
                <li key={item.id} className="bell-item" data-id={item.id}>
                  <span className="bell-item__dot" style={{ background: pushCategoryColor(item.category) }} aria-hidden />
                  <div className="bell-item__text">
                    <div className="bell-item__line">
                      <p className="bell-item__title">{item.title}</p>
                      <span className="bell-item__age">{pushItemAge(item.created_at, now)}</span>
                    </div>
                    <p className="bell-item__body">{item.body}</p>
                  </div>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
