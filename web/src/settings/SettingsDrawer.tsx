import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Bell,
  FileText,
  FolderOpen,
  Info,
  LogIn,
  LogOut,
  Minimize2,
  Power,
  RefreshCw,
  RotateCcw,
  Send,
  ShieldCheck,
  Trash2,
  User,
  X,
} from 'lucide-react';
import { errorText } from '../api/bridge';
import { launcherApi } from '../api/launcherApi';
import { openExternal } from '../api/shell';
import type {
  Branch,
  LauncherUpdateInfo,
  LauncherUpdateProgress,
  NotificationSettings,
  PlayerSession,
  UpdateStatus,
} from '../api/types';
import { DevModeDialog } from '../accounts/DevModeDialog';
import { playerDisplayName } from '../accounts/playerIdentity';
import { useMountedRef } from '../app/controller/hooks';
import { LanguagePicker } from '../i18n/LanguagePicker';
import { useAppVersion } from '../ui/useAppVersion';
import { useModalLayer } from '../ui/modal';
import { useEscapeKey } from '../ui/useDismiss';
import { DiscordLogo, XLogo } from './brandMarks';
import { communityInviteUrl, socialProfileUrl } from './communityLinks';
import { ConfirmSheet } from './ConfirmSheet';
import { DevBranchSwitch } from './DevBranchSwitch';
import { DevModeRow } from './DevModeRow';
import { gameVersionOf, platformNameFrom, verifyResultFor, type VerifyResult } from './drawerText';
import { LauncherUpdateCard } from './LauncherUpdateCard';
import { SettingsActionRow, SettingsInfoRow, SettingsSection, SettingsToggleRow } from './rows';
import { VerifyResultNotice } from './VerifyResultNotice';
import '../ui/controls.css';
import './settings.css';

export interface SettingsDrawerProps {
  open: boolean;
  onClose: () => void;
  status: UpdateStatus | null;
  onStateChanged: () => void;
  onToast: (message: string) => void;
  launcherUpdate: LauncherUpdateInfo | null;
  launcherUpdateProgress: LauncherUpdateProgress | null;
  isApplyingLauncherUpdate: boolean;
  onApplyLauncherUpdate: () => void;
  playerSession: PlayerSession | null;
  onOpenLogin: () => void;
  /** Signs out; rejects with the error text when that fails. */
  onLogout: () => Promise<unknown>;
  devModeAvailable: boolean;
  devModeUnlocked: boolean;
  branch: Branch;
  branchBusy: boolean;
  onSwitchBranch: (branch: Branch) => void;
  onDevModeChanged: () => void;
}

type BusyAction = 'reset' | 'uninstall' | 'verify' | 'lock_dev' | 'test_notif' | 'logout' | 'open_install' | 'open_logs';
type Confirmation = 'reset' | 'uninstall';
type SwitchField = 'notifications_enabled' | 'launch_at_login' | 'close_to_tray';

const switchCommands: Record<SwitchField, (enabled: boolean) => Promise<null>> = {
  notifications_enabled: launcherApi.setNotificationsEnabled,
  launch_at_login: launcherApi.setLaunchAtLogin,
  close_to_tray: launcherApi.setCloseToTray,
};

/** The panel from the right with everything that is not on the main screen. */
export function SettingsDrawer(props: SettingsDrawerProps) {
  const { t } = useTranslation();
  const { open, onClose, onToast } = props;
  const mounted = useMountedRef();
  const backdropRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const sheetRef = useRef<HTMLDivElement>(null);
  // The row that asked the pending question, for the focus when the question goes.
  const askedBy = useRef<HTMLElement | null>(null);
  const launcherVersion = useAppVersion();
  const [platform] = useState(() => platformNameFrom(navigator.userAgent, navigator.platform));
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [busy, setBusy] = useState<BusyAction | null>(null);
  const [devDialogOpen, setDevDialogOpen] = useState(false);
  const [verifyResult, setVerifyResult] = useState<VerifyResult | null>(null);
  const [settings, setSettings] = useState<NotificationSettings | null>(null);
  // Actions still running: a second press of a row whose action has not ended sends nothing.
  const running = useRef(new Set<BusyAction>());
  // Moves on when the install goes, so that a verification answered later is not shown.
  const installGeneration = useRef(0);

  useEscapeKey(open, onClose);
  // Open, the drawer is modal; a pending question is modal within it (the backdrop still closes
  // the drawer, as Escape does). The message toast lies above both. In this order, so that the
  // question is the top layer when the drawer opens with one pending.
  useModalLayer(open, [backdropRef, panelRef], { statusAbove: true });
  useModalLayer(open && confirmation !== null, [backdropRef, sheetRef], { statusAbove: true, opener: askedBy });

  const loadSettings = () =>
    launcherApi.getNotificationSettings().then(
      (s) => mounted.current && setSettings(s),
      () => mounted.current && setSettings(null),
    );

  useEffect(() => {
    if (!open) {
      setVerifyResult(null);
      return;
    }
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    // A question left pending takes the focus again; the close button stands behind it.
    (sheetRef.current?.querySelector('button') ?? closeRef.current)?.focus();
    void loadSettings();
    return () => {
      document.body.style.overflow = overflow;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  /** Runs one action under the busy marker; its failure goes to the toast. Gives whether it succeeded. */
  const run = async (name: BusyAction, action: () => Promise<unknown>): Promise<boolean> => {
    if (running.current.has(name)) return false;
    running.current.add(name);
    setBusy(name);
    try {
      await action();
      return true;
    } catch (err) {
      if (mounted.current) onToast(errorText(err));
      return false;
    } finally {
      running.current.delete(name);
      if (mounted.current) setBusy(null);
    }
  };

  const ask = (which: Confirmation) => (e: MouseEvent<HTMLElement>) => {
    askedBy.current = e.currentTarget;
    setConfirmation(which);
  };

  const confirm = (which: Confirmation) => {
    setConfirmation(null);
    const command = which === 'reset' ? launcherApi.resetLauncherState : launcherApi.uninstallGame;
    const done = which === 'reset' ? 'settings.toast.state_reset' : 'settings.toast.game_uninstalled';
    void run(which, async () => {
      await command();
      // The install that a shown (or awaited) verification described is gone: uninstalled, or no
      // longer known to the launcher after a reset.
      installGeneration.current += 1;
      if (mounted.current) setVerifyResult(null);
      props.onStateChanged();
      onToast(t(done));
    });
  };

  const verify = async () => {
    if (running.current.has('verify')) return;
    setVerifyResult(null);
    running.current.add('verify');
    setBusy('verify');
    const mine = installGeneration.current;
    let result: VerifyResult;
    try {
      result = verifyResultFor(await launcherApi.verifyInstall());
    } catch (err) {
      result = { tone: 'error', text: errorText(err) };
    }
    running.current.delete('verify');
    if (!mounted.current) return;
    if (mine === installGeneration.current) setVerifyResult(result);
    setBusy(null);
  };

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

  const lockDevMode = () =>
    run('lock_dev', async () => {
      await launcherApi.lockDevMode();
      onToast(t('settings.toast.dev_locked'));
      props.onDevModeChanged();
    });

  const verifying = busy === 'verify';
  const gameVersion = gameVersionOf(props.status);

  return (
    <>
      <div
        ref={backdropRef}
        className={open ? 'settings-backdrop is-open' : 'settings-backdrop'}
        aria-hidden={!open}
        onClick={onClose}
      />
      <div
        ref={panelRef}
        className={open ? 'settings-drawer is-open' : 'settings-drawer'}
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        aria-hidden={!open}
        inert={open ? undefined : ''}
      >
        <div className="settings-drawer__head">
          <h2 id="settings-title" className="settings-drawer__title font-display">
            {t('settings.title')}
          </h2>
          <button ref={closeRef} type="button" className="round-close settings-drawer__close" aria-label={t('common.close')} onClick={onClose}>
            <X size={18} aria-hidden />
          </button>
        </div>

        <div className="settings-drawer__body">
          {props.launcherUpdate && (
            <SettingsSection title={t('settings.section.update')}>
              <LauncherUpdateCard
                info={props.launcherUpdate}
                progress={props.launcherUpdateProgress}
                isApplying={props.isApplyingLauncherUpdate}
                onApply={props.onApplyLauncherUpdate}
              />
            </SettingsSection>
          )}

          <SettingsSection title={t('settings.section.account')}>
            {props.branch === 'public_test' ? (
              <p className="settings-notice">
                <Info size={15} className="settings-notice__icon" aria-hidden />
                <span>{t('settings.account.public_test_unavailable')}</span>
              </p>
            ) : props.playerSession ? (
              <>
                <SettingsInfoRow
                  icon={<User size={18} aria-hidden />}
                  label={t('settings.account.signed_in')}
                  value={playerDisplayName(props.playerSession)}
                />
                <SettingsActionRow
                  icon={<LogOut size={18} aria-hidden />}
                  label={t('settings.account.sign_out')}
                  busy={busy === 'logout'}
                  onClick={() => void run('logout', props.onLogout)}
                />
              </>
            ) : (
              <SettingsActionRow icon={<LogIn size={18} aria-hidden />} label={t('settings.account.sign_in')} onClick={props.onOpenLogin} />
            )}
          </SettingsSection>

          {settings && (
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
              {props.devModeAvailable && props.devModeUnlocked && (
                <SettingsActionRow
                  icon={<Send size={18} aria-hidden />}
                  label={t('settings.notifications.test')}
                  busy={busy === 'test_notif'}
                  onClick={() =>
                    void run('test_notif', () =>
                      launcherApi.sendTestNotification(t('notifications.test_title'), t('notifications.test_body')),
                    )
                  }
                />
              )}
            </SettingsSection>
          )}

          <SettingsSection title={t('language.label')}>
            <LanguagePicker />
          </SettingsSection>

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
              onClick={ask('reset')}
            />
            <SettingsActionRow
              icon={<Trash2 size={18} aria-hidden />}
              label={t('settings.action.uninstall')}
              busy={busy === 'uninstall'}
              danger
              onClick={ask('uninstall')}
            />
          </SettingsSection>

          <SettingsSection title={t('settings.section.diagnostics')}>
            <SettingsActionRow
              icon={
                verifying ? (
                  <RefreshCw size={18} className="animate-spin motion-reduce-still" aria-hidden />
                ) : (
                  <ShieldCheck size={18} aria-hidden />
                )
              }
              label={verifying ? t('settings.verify.checking') : t('settings.action.verify_install')}
              busy={verifying}
              onClick={() => void verify()}
            />
            {verifyResult && !verifying && (
              <VerifyResultNotice
                tone={verifyResult.tone}
                message={'text' in verifyResult ? verifyResult.text : t(verifyResult.key, { count: verifyResult.count })}
              />
            )}
            <SettingsActionRow
              icon={<FileText size={18} aria-hidden />}
              label={t('settings.action.open_logs')}
              busy={busy === 'open_logs'}
              onClick={() => void run('open_logs', launcherApi.openLogsFolder)}
            />
          </SettingsSection>

          {props.devModeAvailable && (
            <SettingsSection title={t('settings.section.advanced')}>
              <DevModeRow
                unlocked={props.devModeUnlocked}
                busy={busy === 'lock_dev'}
                onUnlockClick={() => setDevDialogOpen(true)}
                onLockClick={() => void lockDevMode()}
                lockLabel={t('settings.dev_mode.lock')}
                lockedLabel={t('settings.dev_mode.locked')}
                unlockedLabel={t('settings.dev_mode.unlocked')}
                actionLabel={t('settings.dev_mode.label')}
              />
              {props.devModeUnlocked && (
                <DevBranchSwitch
                  current={props.branch}
                  busy={props.branchBusy}
                  onSwitch={props.onSwitchBranch}
                  label={t('settings.branch.label')}
                  testLabel={t('settings.branch.test')}
                  devLabel={t('settings.branch.dev')}
                  testHint={t('settings.branch.hint_test')}
                  devHint={t('settings.branch.hint_dev')}
                />
              )}
            </SettingsSection>
          )}

          <SettingsSection title={t('settings.section.about')}>
            <SettingsInfoRow icon={<Info size={18} aria-hidden />} label={t('settings.about.launcher')} value={`v${launcherVersion}`} />
            <SettingsInfoRow
              icon={<Info size={18} aria-hidden />}
              label={t('settings.about.game')}
              value={gameVersion !== null ? `v${gameVersion}` : t('settings.about.not_installed')}
            />
            <SettingsInfoRow icon={<Info size={18} aria-hidden />} label={t('settings.about.platform')} value={platform} />
          </SettingsSection>

          <SettingsSection title={t('settings.section.community')}>
            <SettingsActionRow
              icon={<DiscordLogo size={18} />}
              label={t('settings.community.discord')}
              onClick={() => void openExternal(communityInviteUrl).catch(() => {})}
            />
            <SettingsActionRow
              icon={<XLogo size={16} />}
              label={t('settings.community.x')}
              onClick={() => void openExternal(socialProfileUrl).catch(() => {})}
            />
          </SettingsSection>
        </div>

        {confirmation && (
          <ConfirmSheet
            ref={sheetRef}
            title={t(confirmation === 'reset' ? 'settings.action.reset_state' : 'settings.action.uninstall')}
            body={t(confirmation === 'reset' ? 'settings.confirm.reset_state' : 'settings.confirm.uninstall')}
            confirmLabel={t('settings.confirm.yes')}
            cancelLabel={t('settings.confirm.cancel')}
            danger={confirmation === 'uninstall'}
            onConfirm={() => confirm(confirmation)}
            onCancel={() => setConfirmation(null)}
          />
        )}
      </div>

      <DevModeDialog
        open={devDialogOpen}
        onClose={() => setDevDialogOpen(false)}
        onUnlocked={() => {
          setDevDialogOpen(false);
          onToast(t('settings.toast.dev_unlocked'));
          props.onDevModeChanged();
        }}
      />
    </>
  );
}
