import type { ReactNode } from 'react';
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

interface ToolButtonProps {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  children: ReactNode;
}

/** A 40 px square button of the header, named and titled by its label. */
function ToolButton({ label, onClick, disabled, children }: ToolButtonProps) {
  return (
    <button
      type="button"
      className="tool-button ecosystem-control-surface"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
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
          <ToolButton label={t('common.refresh')} disabled={props.isRefreshing} onClick={props.onRefresh}>
            <RefreshCw
              size={18}
              strokeWidth={2.2}
              className={props.isRefreshing ? 'animate-spin motion-reduce-still' : undefined}
              aria-hidden
            />
          </ToolButton>
          {props.chatAvailable && (
            <ToolButton label={t('chat.title')} onClick={props.onOpenChat}>
              <MessageCircle size={18} strokeWidth={2.2} aria-hidden />
              {props.chatPulse && <span className="tool-button__pulse animate-ping motion-reduce-still" aria-hidden />}
              <CountBadge count={props.chatUnread} />
            </ToolButton>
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
          <ToolButton label={t('settings.title')} onClick={props.onOpenSettings}>
            <Settings size={19} strokeWidth={2.2} aria-hidden />
            {props.updateAvailable && <span className="tool-button__dot" data-testid="update-dot" aria-hidden />}
          </ToolButton>
        </div>
      </div>
    </header>
  );
}
