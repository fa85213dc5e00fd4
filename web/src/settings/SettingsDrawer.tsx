import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { launcherApi } from '../api/launcherApi';
import type { Branch, LauncherUpdateInfo, LauncherUpdateProgress, PlayerSession, UpdateStatus } from '../api/types';
import { DevModeDialog } from '../accounts/DevModeDialog';
import { CloseButton } from '../ui/CloseButton';
import { useModalLayer } from '../ui/modal';
import { useEscapeKey } from '../ui/useDismiss';
import { ConfirmSheet } from './ConfirmSheet';
import { useDrawerActions } from './drawerActions';
import { AboutSection } from './sections/AboutSection';
import { AccountSection } from './sections/AccountSection';
import { CommunitySection } from './sections/CommunitySection';
import { DeveloperSection } from './sections/DeveloperSection';
import { DiagnosticsSection, useVerification } from './sections/DiagnosticsSection';
import { GameSection, type Confirmation } from './sections/GameSection';
import { LanguageSection } from './sections/LanguageSection';
import { LauncherUpdateSection } from './sections/LauncherUpdateSection';
import { NotificationsSection } from './sections/NotificationsSection';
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

/** The panel from the right with everything that is not on the main screen, section by section. */
export function SettingsDrawer(props: SettingsDrawerProps) {
  const { t } = useTranslation();
  const { open, onClose, onToast } = props;
  const backdropRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const sheetRef = useRef<HTMLDivElement>(null);
  // The row that asked the pending question, for the focus when the question goes.
  const askedBy = useRef<HTMLElement | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [devDialogOpen, setDevDialogOpen] = useState(false);
  const actions = useDrawerActions(onToast);
  const verification = useVerification(actions);

  useEscapeKey(open, onClose);
  // Open, the drawer is modal; a pending question is modal within it (the backdrop still closes
  // the drawer, as Escape does). The message toast lies above both. In this order, so that the
  // question is the top layer when the drawer opens with one pending.
  useModalLayer(open, [backdropRef, panelRef], { statusAbove: true });
  useModalLayer(open && confirmation !== null, [backdropRef, sheetRef], { statusAbove: true, opener: askedBy });

  useEffect(() => {
    if (!open) {
      verification.clear();
      return;
    }
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    // A question left pending takes the focus again; the close button stands behind it.
    (sheetRef.current?.querySelector('button') ?? closeRef.current)?.focus();
    return () => {
      document.body.style.overflow = overflow;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const ask = (which: Confirmation, e: MouseEvent<HTMLElement>) => {
    askedBy.current = e.currentTarget;
    setConfirmation(which);
  };

  const confirm = (which: Confirmation) => {
    setConfirmation(null);
    const command = which === 'reset' ? launcherApi.resetLauncherState : launcherApi.uninstallGame;
    const done = which === 'reset' ? 'settings.toast.state_reset' : 'settings.toast.game_uninstalled';
    void actions.run(which, async () => {
      await command();
      // The install that a shown (or awaited) verification described is gone: uninstalled, or no
      // longer known to the launcher after a reset.
      verification.installGone();
      props.onStateChanged();
      onToast(t(done));
    });
  };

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
          <CloseButton ref={closeRef} className="round-close settings-drawer__close" iconSize={18} onClick={onClose} />
        </div>

        <div className="settings-drawer__body">
          <LauncherUpdateSection
            info={props.launcherUpdate}
            progress={props.launcherUpdateProgress}
            isApplying={props.isApplyingLauncherUpdate}
            onApply={props.onApplyLauncherUpdate}
          />
          <AccountSection
            branch={props.branch}
            playerSession={props.playerSession}
            onOpenLogin={props.onOpenLogin}
            onLogout={props.onLogout}
            actions={actions}
          />
          <NotificationsSection open={open} testRow={props.devModeAvailable && props.devModeUnlocked} onToast={onToast} actions={actions} />
          <LanguageSection />
          <GameSection actions={actions} onAsk={ask} />
          <DiagnosticsSection verification={verification} actions={actions} />
          {props.devModeAvailable && (
            <DeveloperSection
              unlocked={props.devModeUnlocked}
              branch={props.branch}
              branchBusy={props.branchBusy}
              onSwitchBranch={props.onSwitchBranch}
              onUnlockClick={() => setDevDialogOpen(true)}
              onToast={onToast}
              onDevModeChanged={props.onDevModeChanged}
              actions={actions}
            />
          )}
          <AboutSection status={props.status} />
          <CommunitySection />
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
