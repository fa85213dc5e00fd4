import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { X } from 'lucide-react';
import type { ToastPayload } from '../api/types';
import { toastCategoryStyle } from './toastCategoryStyle';

/** A toast payload as the view shows it; the key, not the payload's id, tells cards apart. */
export type ToastEntry = ToastPayload & { key: number };

export const TOAST_LIFETIME_MS = 6000;
/** Time of the slide-out before a card is removed. */
export const TOAST_LEAVE_MS = 240;

export interface ToastCardProps {
  entry: ToastEntry;
  onClick: () => void;
  onDone: () => void;
}

const isPress = (e: KeyboardEvent) => e.key === 'Enter' || e.key === ' ';

/** One notification card: slides in, empties its bar over six seconds, then slides out. */
export function ToastCard({ entry, onClick, onDone }: ToastCardProps) {
  const { t } = useTranslation();
  const [entered, setEntered] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const done = useRef(onDone);
  done.current = onDone;
  const style = toastCategoryStyle(entry.category);
  const Icon = style.icon;

  useEffect(() => {
    const frame = requestAnimationFrame(() => setEntered(true));
    const timer = setTimeout(() => setLeaving(true), TOAST_LIFETIME_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);

  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => done.current(), TOAST_LEAVE_MS);
    return () => clearTimeout(timer);
  }, [leaving]);

  const hidden = !entered || leaving;
  return (
    <div
      className={hidden ? 'toast-card is-hidden' : 'toast-card'}
      role="button"
      tabIndex={0}
      onClick={onClick}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || !isPress(e)) return;
        e.preventDefault();
        onClick();
      }}
    >
      <span className="toast-card__glow" style={{ background: style.glow }} aria-hidden />
      <div className="toast-card__row">
        <span className="toast-card__icon" style={{ background: style.iconBackground, color: style.iconColor }} aria-hidden>
          <Icon size={18} strokeWidth={2} />
        </span>
        <div className="toast-card__text">
          <p className="toast-card__eyebrow" style={{ color: style.eyebrow }}>
            <span className="toast-card__dot" style={{ background: style.dot }} aria-hidden />
            Brimvale
          </p>
          <p className="toast-card__title">{entry.title}</p>
          <p className="toast-card__body">{entry.body}</p>
        </div>
      </div>
      <button
        type="button"
        className="toast-card__dismiss"
        aria-label={t('common.dismiss', 'Dismiss')}
        onClick={(e) => {
          e.stopPropagation();
          setLeaving(true);
        }}
      >
        <X size={13} strokeWidth={2.4} aria-hidden />
      </button>
      <span className="toast-card__track" aria-hidden>
        <span className="toast-card__bar" style={{ background: style.bar, width: hidden ? '100%' : '0%' }} />
      </span>
    </div>
  );
}
