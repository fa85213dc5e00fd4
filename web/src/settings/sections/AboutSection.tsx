import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Info } from 'lucide-react';
import type { UpdateStatus } from '../../api/types';
import { useAppVersion } from '../../ui/useAppVersion';
import { gameVersionOf, platformNameFrom } from '../drawerText';
import { SettingsInfoRow, SettingsSection } from '../rows';

/** The launcher's and the game's versions and the platform. */
export function AboutSection({ status }: { status: UpdateStatus | null }) {
  const { t } = useTranslation();
  const launcherVersion = useAppVersion();
  const [platform] = useState(() => platformNameFrom(navigator.userAgent, navigator.platform));
  const gameVersion = gameVersionOf(status);
  return (
    <SettingsSection title={t('settings.section.about')}>
      <SettingsInfoRow icon={<Info size={18} aria-hidden />} label={t('settings.about.launcher')} value={`v${launcherVersion}`} />
      <SettingsInfoRow
        icon={<Info size={18} aria-hidden />}
        label={t('settings.about.game')}
        value={gameVersion !== null ? `v${gameVersion}` : t('settings.about.not_installed')}
      />
      <SettingsInfoRow icon={<Info size={18} aria-hidden />} label={t('settings.about.platform')} value={platform} />
    </SettingsSection>
  );
}
