import { useTranslation } from 'react-i18next';
import { openExternal } from '../../api/shell';
import { DiscordLogo, XLogo } from '../brandMarks';
import { communityInviteUrl, socialProfileUrl } from '../communityLinks';
import { SettingsActionRow, SettingsSection } from '../rows';

/** The game's community, opened in the system browser. */
export function CommunitySection() {
  const { t } = useTranslation();
  return (
    <SettingsSection title={t('settings.section.community')}>
      <SettingsActionRow
        icon={<DiscordLogo size={18} />}
        label={t('settings.community.discord')}
        onClick={() => void openExternal(communityInviteUrl).catch(() => {})}
      />
      <SettingsActionRow icon={<XLogo size={16} />} label={t('settings.community.x')} onClick={() => void openExternal(socialProfileUrl).catch(() => {})} />
    </SettingsSection>
  );
}
