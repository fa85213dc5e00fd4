import { useTranslation } from 'react-i18next';
import type { LauncherUpdateProgress } from '../api/types';

export interface LauncherUpdateGateProps {
  progress: LauncherUpdateProgress | null;
  error: string | null;
  onRetry: () => void;
}

/** Percent of the package received, or undefined while its size is unknown. */
export function gatePercent(progress: LauncherUpdateProgress | null): number | undefined {
  if (!progress || progress.total_bytes <= 0) return undefined;
  return Math.min(100, Math.round((progress.bytes_downloaded / progress.total_bytes) * 100));
}

/** Stands in for the whole main screen while a launcher update is mandatory. */
export function LauncherUpdateGate({ progress, error, onRetry }: LauncherUpdateGateProps) {
  const { t } = useTranslation();
  const percent = gatePercent(progress);
  return (
    <div className="gate">
      <div className="gate__card">
        <img className="gate__logo" src="/brand/LogoFull.png" alt="Brimvale" />
        <h1 className="gate__title font-display">{t('launcher_update.required_title')}</h1>
        <p className="gate__body">{t('launcher_update.required_body')}</p>
        {error ? (
          <div className="gate__failure">
            <p className="gate__notice">{t('launcher_update.failed')}</p>
            <p className="gate__error">{error}</p>
            <p className="gate__hint">{t('launcher_update.recover_hint')}</p>
            <button type="button" className="gate__retry" onClick={onRetry}>
              {t('launcher_update.retry')}
            </button>
          </div>
        ) : (
          <div className="gate__progress">
            <div className="gate__track">
              <div
                className={percent === undefined ? 'gate__fill animate-pulse' : 'gate__fill'}
                style={{ width: percent === undefined ? '100%' : `${percent}%` }}
              />
            </div>
            <p className="gate__percent">{percent === undefined ? t('launcher_update.preparing') : `${percent}%`}</p>
          </div>
        )}
      </div>
    </div>
  );
}
