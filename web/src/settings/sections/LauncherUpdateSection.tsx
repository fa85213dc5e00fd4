import { useTranslation } from 'react-i18next';
import type { LauncherUpdateInfo, LauncherUpdateProgress } from '../../api/types';
import { LauncherUpdateCard } from '../LauncherUpdateCard';
import { SettingsSection } from '../rows';

export interface LauncherUpdateSectionProps {
  info: LauncherUpdateInfo | null;
  progress: LauncherUpdateProgress | null;
  isApplying: boolean;
  onApply: () => void;
}

/** The launcher's own waiting update; nothing while there is none. */
export function LauncherUpdateSection({ info, progress, isApplying, onApply }: LauncherUpdateSectionProps) {
  const { t } = useTranslation();
  if (!info) return null;
  return (
    <SettingsSection title={t('settings.section.update')}>
      <LauncherUpdateCard info={info} progress={progress} isApplying={isApplying} onApply={onApply} />
    </SettingsSection>
  );
}
