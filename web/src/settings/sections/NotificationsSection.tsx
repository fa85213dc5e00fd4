import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Bell, Minimize2, Power, Send } from 'lucide-react';
import { errorText } from '../../api/bridge';
import { launcherApi } from '../../api/launcherApi';
import type { NotificationSettings } from '../../api/types';
import { useMountedRef } from '../../app/controller/hooks';
import type { DrawerActions } from '../drawerActions';
import { SettingsActionRow, SettingsSection, SettingsToggleRow } from '../rows';

type SwitchField = 'notifications_enabled' | 'launch_at_login' | 'close_to_tray';

const switchCommands: Record<SwitchField, (enabled: boolean) => Promise<null>> = {
  notifications_enabled: launcherApi.setNotificationsEnabled,
  launch_at_login: launcherApi.setLaunchAtLogin,
  close_to_tray: launcherApi.setCloseToTray,
};

export interface NotificationsSectionProps {
  /** The drawer is open: the switches are read again at each opening. */
  open: boolean;
  /** Offer the test notification (developer mode available and unlocked). */
  testRow: boolean;
  onToast: (message: string) => void;
  actions: DrawerActions;
}

/**
 * The desktop switches (alerts, launch at login, close to tray) and, for a developer, a test
 * alert. Shown only while the stored switches are known.
 */
export function NotificationsSection({ open, testRow, onToast, actions }: NotificationsSectionProps) {
  const { t } = useTranslation();
  const mounted = useMountedRef();
  const [settings, setSettings] = useState<NotificationSettings | null>(null);

  useEffect(() => {
    if (!open) return;
    launcherApi.getNotificationSettings().then(
      (s) => mounted.current && setSettings(s),
      () => mounted.current && setSettings(null),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  // Moves the switch at once; a refused change puts the stored values back.
  const changeSwitch = async (field: SwitchField, value: boolean) => {
    setSettings((s) => (s ? { ...s, [field]: value } : s));
    try {
      await switchCommands[field](value);
    } catch (err) {
      if (!mounted.current) return;
      onToast(errorText(err));
      launcherApi.getNotificationSettings().then(
        (s) => mounted.current && setSettings(s),
        () => {},
      );
      return;
    }
    if (field === 'notifications_enabled' && value) {
      launcherApi.notifyAlertsEnabled(t('notif_confirm.title'), t('notif_confirm.body')).catch(() => {});
    }
  };

  if (!settings) return null;
  return (
    <SettingsSection title={t('settings.section.notifications')}>
      <SettingsToggleRow
        icon={<Bell size={18} aria-hidden />}
        label={t('settings.notifications.enable')}
        hint={t('settings.notifications.enable_hint')}
        checked={settings.notifications_enabled}
        onChange={(v) => void changeSwitch('notifications_enabled', v)}
      />
      <SettingsToggleRow
        icon={<Power size={18} aria-hidden />}
        label={t('settings.notifications.launch_at_login')}
        hint={t('settings.notifications.launch_at_login_hint')}
        checked={settings.launch_at_login}
        onChange={(v) => void changeSwitch('launch_at_login', v)}
      />
      <SettingsToggleRow
        icon={<Minimize2 size={18} aria-hidden />}
        label={t('settings.notifications.close_to_tray')}
        hint={t('settings.notifications.close_to_tray_hint')}
        checked={settings.close_to_tray}
        onChange={(v) => void changeSwitch('close_to_tray', v)}
      />
      {testRow && (
        <SettingsActionRow
          icon={<Send size={18} aria-hidden />}
          label={t('settings.notifications.test')}
          busy={actions.busy === 'test_notif'}
          onClick={() =>
            void actions.run('test_notif', () => launcherApi.sendTestNotification(t('notifications.test_title'), t('notifications.test_body')))
          }
        />
      )}
    </SettingsSection>
  );
}
