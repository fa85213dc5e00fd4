import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { X } from 'lucide-react';
import type { ToastAction } from '../app/controller/useToastState';

export interface MessageToastProps {
  message: string | null;
  action?: ToastAction | null;
  onDismiss: () => void;
  autoDismissMs?: number;
}

export const TOAST_DISMISS_MS = 7000;

/** The main window's one short status message, bottom right. */
export function MessageToast({ message, action, onDismiss, autoDismissMs = TOAST_DISMISS_MS }: MessageToastProps) {
  const { t } = useTranslation();
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  // The timer starts over only when the text changes, not for a new action.
  useEffect(() => {
    if (!message || autoDismissMs <= 0) return;
    const timer = setTimeout(() => dismiss.current(), autoDismissMs);
    return () => clearTimeout(timer);
  }, [message, autoDismissMs]);

  if (!message) return null;
  return (
    // Marked as the page's status layer: it stays live above the drawer, the news reader and the in-app browser.
    <div className="message-toast animate-fade-up" role="status" aria-live="polite" data-status-layer="">
      <div className="message-toast__column">
        <p className="message-toast__text">{message}</p>
        {action && (
          <button
            type="button"
            className="message-toast__action"
            onClick={() => {
              action.onClick();
              onDismiss();
            }}
          >
            {action.label}
          </button>
        )}
      </div>
      <button type="button" className="message-toast__dismiss" aria-label={t('common.dismiss')} onClick={onDismiss}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
