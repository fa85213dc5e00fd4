import { useTranslation } from 'react-i18next';
import { Download, RefreshCw } from 'lucide-react';
import type { LauncherUpdateInfo, LauncherUpdateProgress } from '../api/types';
import { launcherUpdatePercent } from './drawerText';

export interface LauncherUpdateCardProps {
  info: LauncherUpdateInfo;
  progress: LauncherUpdateProgress | null;
  isApplying: boolean;
  onApply: () => void;
}

export function LauncherUpdateCard({ info, progress, isApplying, onApply }: LauncherUpdateCardProps) {
  const { t } = useTranslation();
  const pct = launcherUpdatePercent(progress);
  return (
    <div className="update-card">
      <div className="update-card__info">
        <Download size={18} className="text-cyan update-card__icon" aria-hidden />
        <div className="update-card__text">
          <p className="update-card__title">{t('launcher_update.available', { version: info.version })}</p>
          <p className="update-card__current">{t('launcher_update.current_version', { current: info.current_version })}</p>
        </div>
      </div>
      <button type="button" className="update-card__button" disabled={isApplying} onClick={onApply}>
        {isApplying && pct !== null && <span className="update-card__fill" style={{ width: `${pct}%` }} aria-hidden />}
        <span className="update-card__label">
          {isApplying ? (
            <>
              <RefreshCw size={13} className="animate-spin motion-reduce-still" aria-hidden />
              {pct !== null ? `${pct}%` : t('launcher_update.updating')}
            </>
          ) : (
            t('launcher_update.update_button')
          )}
        </span>
      </button>
    </div>
  );
}
