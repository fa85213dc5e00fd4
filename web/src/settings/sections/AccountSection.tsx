import { useTranslation } from 'react-i18next';
import { Info, LogIn, LogOut, User } from 'lucide-react';
import type { Branch, PlayerSession } from '../../api/types';
import { playerDisplayName } from '../../accounts/playerIdentity';
import type { DrawerActions } from '../drawerActions';
import { SettingsActionRow, SettingsInfoRow, SettingsSection } from '../rows';

export interface AccountSectionProps {
  branch: Branch;
  playerSession: PlayerSession | null;
  onOpenLogin: () => void;
  /** Signs out; rejects with the error text when that fails. */
  onLogout: () => Promise<unknown>;
  actions: DrawerActions;
}

/** Who is signed in, with sign-in and sign-out; on Public Test only a notice (accounts live in the game there). */
export function AccountSection({ branch, playerSession, onOpenLogin, onLogout, actions }: AccountSectionProps) {
  const { t } = useTranslation();
  return (
    <SettingsSection title={t('settings.section.account')}>
      {branch === 'public_test' ? (
        <p className="settings-notice">
          <Info size={15} className="settings-notice__icon" aria-hidden />
          <span>{t('settings.account.public_test_unavailable')}</span>
        </p>
      ) : playerSession ? (
        <>
          <SettingsInfoRow icon={<User size={18} aria-hidden />} label={t('settings.account.signed_in')} value={playerDisplayName(playerSession)} />
          <SettingsActionRow
            icon={<LogOut size={18} aria-hidden />}
            label={t('settings.account.sign_out')}
            busy={actions.busy === 'logout'}
            onClick={() => void actions.run('logout', onLogout)}
          />
        </>
      ) : (
        <SettingsActionRow icon={<LogIn size={18} aria-hidden />} label={t('settings.account.sign_in')} onClick={onOpenLogin} />
      )}
    </SettingsSection>
  );
}
