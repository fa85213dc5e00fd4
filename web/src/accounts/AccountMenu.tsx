import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, LogIn, LogOut, UserPlus, UserRound, X } from 'lucide-react';
import type { PlayerAccount, PlayerSession } from '../api/types';
import { useDismiss } from '../ui/useDismiss';
import '../ui/controls.css';
import { displayPlayerId, playerDisplayName } from './playerIdentity';
import './accounts.css';

export interface AccountMenuProps {
  playerSession: PlayerSession | null;
  accounts: PlayerAccount[];
  onSignIn: () => void;
  onSignOut: () => void;
  onSwitchAccount: (playerId: number) => void;
  onRemoveAccount: (playerId: number) => void;
  onCopyId: () => void;
}

/** Arrow keys, Home and End move between the menu's items. */
function moveFocus(e: KeyboardEvent<HTMLDivElement>) {
  const keys = ['ArrowDown', 'ArrowUp', 'Home', 'End'];
  if (!keys.includes(e.key)) return;
  const items = Array.from(e.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]'));
  if (items.length === 0) return;
  e.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next =
    e.key === 'Home' ? 0 : e.key === 'End' ? items.length - 1 : (at + (e.key === 'ArrowDown' ? 1 : -1) + items.length) % items.length;
  items[next].focus();
}

/** The header's account control: "Sign in", or the player's name with the saved-accounts menu. */
export function AccountMenu({ playerSession, accounts, onSignIn, onSignOut, onSwitchAccount, onRemoveAccount, onCopyId }: AccountMenuProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const toggleRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const close = (refocus = false) => {
    setOpen(false);
    if (refocus) toggleRef.current?.focus();
  };
  useDismiss(open, [toggleRef, menuRef], (by) => close(by === 'escape'));

  // The first item takes the focus when the menu opens, so the keyboard can walk it.
  useEffect(() => {
    if (open) menuRef.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open]);

  // Signing out elsewhere leaves no menu behind.
  useEffect(() => {
    if (!playerSession) setOpen(false);
  }, [playerSession]);

  if (!playerSession) {
    return (
      <button
        type="button"
        className="account-signin ecosystem-control-surface"
        title={t('settings.account.sign_in')}
        onClick={onSignIn}
      >
        <LogIn size={16} strokeWidth={2.2} aria-hidden />
        <span>{t('settings.account.sign_in')}</span>
      </button>
    );
  }

  const then = (action: () => void) => () => {
    close(true);
    action();
  };

  return (
    <div className="tool-anchor">
      <button
        ref={toggleRef}
        type="button"
        className="account-toggle ecosystem-control-surface"
        aria-label={t('header.account')}
        title={t('header.account')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <UserRound size={16} strokeWidth={2.2} className="text-cyan" aria-hidden />
        <span className="account-toggle__name">{playerDisplayName(playerSession)}</span>
      </button>
      {open && (
        <div ref={menuRef} className="account-menu modal-surface" role="menu" aria-label={t('header.account')} onKeyDown={moveFocus}>
          <p className="account-menu__heading" role="presentation">
            {t('header.saved_accounts')}
          </p>
          {accounts.map((account) => {
            const shownId = displayPlayerId(account);
            return (
              <div key={`${account.branch}:${account.player_id}`} className="account-menu__row" role="none">
                <button
                  type="button"
                  role="menuitem"
                  className="account-menu__account"
                  aria-current={account.active || undefined}
                  onClick={account.active ? undefined : then(() => onSwitchAccount(account.player_id))}
                >
                  {account.active ? (
                    <Check size={14} className="text-cyan account-menu__icon" aria-hidden />
                  ) : (
                    <UserRound size={14} className="text-muted account-menu__icon" aria-hidden />
                  )}
                  <span className="account-menu__names">
                    <span className="account-menu__name">{playerDisplayName(account)}</span>
                    {account.nickname && <span className="account-menu__id">#{shownId}</span>}
                  </span>
                  {account.active && <span className="account-menu__active">{t('header.active_account')}</span>}
                </button>
                <button
                  type="button"
                  role="menuitem"
                  className="account-menu__remove"
                  aria-label={t('header.remove_account', { id: shownId })}
                  title={t('header.remove_account', { id: shownId })}
                  onClick={then(() => onRemoveAccount(account.player_id))}
                >
                  <X size={14} aria-hidden />
                </button>
              </div>
            );
          })}
          <button type="button" role="menuitem" className="account-menu__item" onClick={then(onCopyId)}>
            <Copy size={14} className="text-muted" aria-hidden /> {t('header.copy_id')}
          </button>
          <button type="button" role="menuitem" className="account-menu__item has-divider" onClick={then(onSignIn)}>
            <UserPlus size={14} className="text-muted" aria-hidden /> {t('header.add_account')}
          </button>
          <button type="button" role="menuitem" className="account-menu__item has-divider" onClick={then(onSignOut)}>
            <LogOut size={14} className="text-muted" aria-hidden /> {t('settings.account.sign_out')}
          </button>
        </div>
      )}
    </div>
  );
}
