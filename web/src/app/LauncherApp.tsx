import { ErrorBanner } from '../banner/ErrorBanner';
import { LauncherUpdateGate } from '../gate/LauncherUpdateGate';
import { EcosystemLinks } from '../links/EcosystemLinks';
import { InAppBrowser } from '../links/InAppBrowser';
import { NewsFeed } from '../news/NewsFeed';
import { PlayCard } from '../play/PlayCard';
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
      {/* HeaderBar: refresh, bell, chat button, accounts menu, settings. */}
      {/* ChatPanel: the chat layer's panel. */}
      {/* SettingsDrawer: preferences, maintenance, developer mode, launcher update row. */}
      <main className="launcher__main">
        <ErrorBanner error={banner} isRetrying={c.isRetrying} onDismiss={() => c.setBannerState(null)} />
        {/* BranchSwitch */}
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
        {/* Footer */}
      </main>
      <InAppBrowser target={c.inAppTarget} onClose={() => c.setInAppTarget(null)} />
      <MessageToast message={c.toastMessage} action={c.toastAction} onDismiss={() => c.showToast(null)} />
      {/* LoginDialog, while accounts are available on the branch. */}
    </div>
  );
}
