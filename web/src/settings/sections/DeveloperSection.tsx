import { useTranslation } from 'react-i18next';
import { launcherApi } from '../../api/launcherApi';
import type { Branch } from '../../api/types';
import { DevBranchSwitch } from '../DevBranchSwitch';
import type { DrawerActions } from '../drawerActions';
import { DevModeRow } from '../DevModeRow';
import { SettingsSection } from '../rows';

export interface DeveloperSectionProps {
  unlocked: boolean;
  branch: Branch;
  branchBusy: boolean;
  onSwitchBranch: (branch: Branch) => void;
  /** Opens the developer-mode dialog. */
  onUnlockClick: () => void;
  onToast: (message: string) => void;
  onDevModeChanged: () => void;
  actions: DrawerActions;
}

/** Developer mode, locked or unlocked, and while unlocked the internal branches. */
export function DeveloperSection({ unlocked, branch, branchBusy, onSwitchBranch, onUnlockClick, onToast, onDevModeChanged, actions }: DeveloperSectionProps) {
  const { t } = useTranslation();

  const lockDevMode = () =>
    actions.run('lock_dev', async () => {
      await launcherApi.lockDevMode();
      onToast(t('settings.toast.dev_locked'));
      onDevModeChanged();
    });

  return (
    <SettingsSection title={t('settings.section.advanced')}>
      <DevModeRow
        unlocked={unlocked}
        busy={actions.busy === 'lock_dev'}
        onUnlockClick={onUnlockClick}
        onLockClick={() => void lockDevMode()}
        lockLabel={t('settings.dev_mode.lock')}
        lockedLabel={t('settings.dev_mode.locked')}
        unlockedLabel={t('settings.dev_mode.unlocked')}
        actionLabel={t('settings.dev_mode.label')}
      />
      {unlocked && (
        <DevBranchSwitch
          current={branch}
          busy={branchBusy}
          onSwitch={onSwitchBranch}
          label={t('settings.branch.label')}
          testLabel={t('settings.branch.test')}
          devLabel={t('settings.branch.dev')}
          testHint={t('settings.branch.hint_test')}
          devHint={t('settings.branch.hint_dev')}
        />
      )}
    </SettingsSection>
  );
}
