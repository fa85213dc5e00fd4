import { useTranslation } from 'react-i18next';
import { MessageCircle, RefreshCw, Settings } from 'lucide-react';
import type { PlayerAccount, PlayerSession, PushFeedItem } from '../api/types';
import { AccountMenu } from '../accounts/AccountMenu';
import { CountBadge } from './CountBadge';
import { NotificationBell } from './NotificationBell';
import './header.css';

export interface HeaderBarProps {
  onOpenSettings: () => void;
  updateAvailable: boolean;
  onRefresh: () => void;
  isRefreshing: boolean;
  notifItems: PushFeedItem[];
  notifUnread: number;
  onNotifOpen: () => void;
  onNotifClear: () => void;
  chatAvailable: boolean;
  chatUnread: number;
  chatPulse: boolean;
  onOpenChat: () => void;
  playerSession: PlayerSession | null;
  accounts: PlayerAccount[];
  accountAvailable?: boolean;
  onSignIn: () => void;
  onSignOut: () => void;
  onSwitchAccount: (playerId: number) => void;
  onRemoveAccount: (playerId: number) => void;
  onCopyId: () => void;
}

/** The fixed bar at the top: the logo and the row of tool buttons. */
export function HeaderBar(props: HeaderBarProps) {
  const { t } = useTranslation();
  const accountAvailable = props.accountAvailable ?? true;
  return (
    <header className="header-bar ecosystem-header-shell">
      <div className="header-bar__row">
        <img className="header-bar__logo" src="/brand/LogoFull.png" alt="Brimvale" />
        <div className="header-bar__controls">
          <button
            type="button"
            className="tool-button ecosystem-control-surface"
            aria-label={t('common.refresh')}
            title={t('common.refresh')}
            disabled={props.isRefreshing}
            onClick={props.onRefresh}
          >
            <RefreshCw
              size={18}
              strokeWidth={2.2}
              className={props.isRefreshing ? 'animate-spin motion-reduce-still' : undefined}
              aria-hidden
            />
          </button>
          {props.chatAvailable && (
            <button
              type="button"
              className="tool-button ecosystem-control-surface"
              aria-label={t('chat.title')}
              title={t('chat.title')}
              onClick={props.onOpenChat}
            >
              <MessageCircle size={18} strokeWidth={2.2} aria-hidden />
              {props.chatPulse && <span className="tool-button__pulse animate-ping motion-reduce-still" aria-hidden />}
              <CountBadge count={props.chatUnread} />
            </button>
          )}
          <NotificationBell
            items={props.notifItems}
            unreadCount={props.notifUnread}
            onOpen={props.onNotifOpen}
            onClear={props.onNotifClear}
            signedIn={accountAvailable && props.playerSession !== null}
            onSignIn={accountAvailable ? props.onSignIn : undefined}
          />
          {accountAvailable && (
            <AccountMenu
              playerSession={props.playerSession}
              accounts={props.accounts}
              onSignIn={props.onSignIn}
              onSignOut={props.onSignOut}
              onSwitchAccount={props.onSwitchAccount}
              onRemoveAccount={props.onRemoveAccount}
              onCopyId={props.onCopyId}
            />
          )}
          <button
            type="button"
            className="tool-button ecosystem-control-surface"
            aria-label={t('settings.title')}
            title={t('settings.title')}
            onClick={props.onOpenSettings}
          >
            <Settings size={19} strokeWidth={2.2} aria-hidden />
            {props.updateAvailable && <span className="tool-button__dot" data-testid="update-dot" aria-hidden />}
          </button>
        </div>
      </div>
    </header>
  );
}
