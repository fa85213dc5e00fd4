import type { MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { FolderOpen, RotateCcw, Trash2 } from 'lucide-react';
import { launcherApi } from '../../api/launcherApi';
import type { DrawerActions } from '../drawerActions';
import { SettingsActionRow, SettingsSection } from '../rows';

export type Confirmation = 'reset' | 'uninstall';

export interface GameSectionProps {
  actions: DrawerActions;
  /** Asks the question before a reset or an uninstall; the event's row gets the focus back after. */
  onAsk: (which: Confirmation, event: MouseEvent<HTMLElement>) => void;
}

/** The game's folder: open it, forget the install, or remove it. */
export function GameSection({ actions, onAsk }: GameSectionProps) {
  const { t } = useTranslation();
  const { busy, run } = actions;
  return (
    <SettingsSection title={t('settings.section.game')}>
      <SettingsActionRow
        icon={<FolderOpen size={18} aria-hidden />}
        label={t('settings.action.open_install')}
        busy={busy === 'open_install'}
        onClick={() => void run('open_install', launcherApi.openInstallFolder)}
      />
      <SettingsActionRow
        icon={<RotateCcw size={18} aria-hidden />}
        label={t('settings.action.reset_state')}
        busy={busy === 'reset'}
        onClick={(e) => onAsk('reset', e)}
      />
      <SettingsActionRow
        icon={<Trash2 size={18} aria-hidden />}
        label={t('settings.action.uninstall')}
        busy={busy === 'uninstall'}
        danger
        onClick={(e) => onAsk('uninstall', e)}
      />
    </SettingsSection>
  );
}
