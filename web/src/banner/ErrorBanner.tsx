import { useTranslation } from 'react-i18next';
import { RefreshCw, TriangleAlert, X } from 'lucide-react';
import type { ErrorBannerState } from '../app/controller/statusError';
import './ErrorBanner.css';

export interface ErrorBannerProps {
  error: ErrorBannerState | null;
  isRetrying: boolean;
  onDismiss: () => void;
}

/** The connection-problem notice at the top of the main column. */
export function ErrorBanner({ error, isRetrying, onDismiss }: ErrorBannerProps) {
  const { t } = useTranslation();
  if (!error) return null;
  return (
    <div className="error-banner shadow-panel" role="alert" data-kind={error.kind}>
      <div className="error-banner__icon">
        <TriangleAlert size={18} aria-hidden />
      </div>
      <div className="error-banner__text">
        <p className="error-banner__title">{t('error_banner.title')}</p>
        <p className="error-banner__line">
          <span>{t(`error_banner.${error.kind}`)}</span>
          {error.detail && <span className="error-banner__detail">· {error.detail}</span>}
        </p>
      </div>
      <button type="button" className="error-banner__retry" disabled={isRetrying} onClick={error.onRetry}>
        <RefreshCw size={14} className={isRetrying ? 'animate-spin motion-reduce-still' : undefined} aria-hidden />
        {t('error_banner.retry')}
      </button>
      <button
        type="button"
        className="error-banner__dismiss"
        aria-label={t('common.dismiss')}
        title={t('common.dismiss')}
        onClick={onDismiss}
      >
        <X size={18} aria-hidden />
      </button>
    </div>
  );
}
