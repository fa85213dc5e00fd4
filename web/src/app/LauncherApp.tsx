import { LoginDialog } from '../accounts/LoginDialog';
import { ErrorBanner } from '../banner/ErrorBanner';
import { ChatPanel } from '../chat/ChatPanel';
import { LauncherUpdateGate } from '../gate/LauncherUpdateGate';
import { BranchSwitch } from '../header/BranchSwitch';
import { Footer } from '../header/Footer';
import { HeaderBar } from '../header/HeaderBar';
import { EcosystemLinks } from '../links/EcosystemLinks';
import { InAppBrowser } from '../links/InAppBrowser';
import { NewsFeed } from '../news/NewsFeed';
import { PlayCard } from '../play/PlayCard';
import { SettingsDrawer } from '../settings/SettingsDrawer';
import { MessageToast } from '../toast/MessageToast';
import { useLauncherController } from './controller/useLauncherController';

/** The main window's page: the main screen, or the update gate while one is mandatory. */
export function LauncherApp() {
  const c = useLauncherController();

  if (c.launcherGate === 'mandatory') {
    return (
      <LauncherUpdateGate progress={c.launcherUpdateProgress} error={c.launcherUpdateError} onRetry={c.applyLauncherUpdate} />
    );
  }

  const banner = c.bannerState && {
    ...c.bannerState,
    onRetry: () => {
      c.setIsRetrying(true);
      c.bannerState?.onRetry();
    },
  };

  return (
    <div className="launcher">
      <HeaderBar
        onOpenSettings={() => c.setSettingsOpen(true)}
        updateAvailable={c.launcherUpdate !== null}
        onRefresh={() => void c.refreshAll()}
        isRefreshing={c.isChecking}
        notifItems={c.notifItems}
        notifUnread={c.notifUnread}
        onNotifOpen={c.onNotifOpen}
        onNotifClear={() => void c.onNotifClear()}
        chatAvailable={c.chatAllowed}
        chatUnread={c.chat.totalUnread}
        chatPulse={c.chatPulse}
        onOpenChat={c.onOpenChat}
        playerSession={c.playerSession}
        accounts={c.accounts}
        accountAvailable={c.accountAvailable}
        onSignIn={c.onSignIn}
        onSignOut={() => void c.onSignOut()}
        onSwitchAccount={(id) => void c.onSwitchAccount(id)}
        onRemoveAccount={(id) => void c.onRemoveAccount(id)}
        onCopyId={() => void c.onCopyId()}
      />
      <SettingsDrawer
        open={c.settingsOpen}
        onClose={() => c.setSettingsOpen(false)}
        status={c.status}
        onStateChanged={() => void c.checkStatus()}
        onToast={c.showToast}
        launcherUpdate={c.launcherUpdate}
        launcherUpdateProgress={c.launcherUpdateProgress}
        isApplyingLauncherUpdate={c.isApplyingLauncherUpdate}
        onApplyLauncherUpdate={() => void c.applyLauncherUpdate()}
        playerSession={c.playerSession}
        onOpenLogin={c.onOpenLogin}
        onLogout={c.signOut}
        devModeAvailable={c.devModeAvailable}
        devModeUnlocked={c.devModeUnlocked}
        branch={c.branch}
        branchBusy={c.branchBusy}
        onSwitchBranch={(name) => void c.switchBranch(name)}
        onDevModeChanged={() => void c.reloadAll()}
      />
      <main className="launcher__main">
        <ErrorBanner error={banner} isRetrying={c.isRetrying} onDismiss={() => c.setBannerState(null)} />
        <BranchSwitch branch={c.branch} busy={c.branchBusy} onSwitch={(name) => void c.switchBranch(name)} />
        <PlayCard
          status={c.status}
          isChecking={c.isChecking}
          isLaunching={c.isLaunching}
          isRunning={c.isRunning}
          isUpdating={c.isUpdating}
          updateProgress={c.updateProgress}
          branch={c.branch}
          serverStatus={c.serverStatus}
          playerCount={c.playerCount}
          playtime={c.playtime}
          onPlay={c.onPlay}
          onUpdate={c.onUpdate}
        />
        <EcosystemLinks onOpenInternal={c.setInAppTarget} />
        <NewsFeed items={c.newsItems} isLoading={!c.newsLoaded} onOpenInternalLink={c.setInAppTarget} />
        <Footer />
      </main>
      <InAppBrowser target={c.inAppTarget} onClose={() => c.setInAppTarget(null)} />
      <MessageToast message={c.toastMessage} action={c.toastAction} onDismiss={() => c.showToast(null)} />
      {c.accountAvailable && (
        <LoginDialog open={c.loginOpen} onClose={() => c.setLoginOpen(false)} onLoggedIn={c.onLoggedIn} branch={c.branch} />
      )}
      {/* Last: the chat panel lies above everything else of the main screen, also a dialog that a
          chat notification opens it over. */}
      <ChatPanel
        open={c.chatOpen}
        onClose={() => c.setChatOpen(false)}
        chat={c.chat}
        onRelogin={() => void c.onRelogin()}
        signedOut={c.playerSession === null}
      />
    </div>
  );
}
