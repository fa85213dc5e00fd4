import '../../i18n/setup';
import i18n from 'i18next';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Branch, PlayerSession } from '../../api/types';
import { installFakeBridge } from '../../test/fakeBridge';
import { useDrawerActions } from '../drawerActions';
import { AccountSection } from './AccountSection';

const onToast = vi.fn();
const onOpenLogin = vi.fn();
const session: PlayerSession = { player_id: 7, nickname: '  Ann ', branch: 'prod', expires_at: 2_000_000_000 };

function Host({ branch, playerSession, onLogout = async () => null }: { branch: Branch; playerSession: PlayerSession | null; onLogout?: () => Promise<unknown> }) {
  const actions = useDrawerActions(onToast);
  return <AccountSection branch={branch} playerSession={playerSession} onOpenLogin={onOpenLogin} onLogout={onLogout} actions={actions} />;
}

const rows = () => screen.getAllByRole('heading')[0].nextElementSibling!.textContent;

beforeEach(async () => {
  onToast.mockReset();
  onOpenLogin.mockReset();
  installFakeBridge();
  await i18n.changeLanguage('en');
});

describe('account section', () => {
  it.each([
    ['public_test' as Branch, 'signed in', session, 'Launcher accounts and chat are unavailable on Public Test. Sign in inside the game.'],
    ['public_test' as Branch, 'signed out', null, 'Launcher accounts and chat are unavailable on Public Test. Sign in inside the game.'],
    ['prod' as Branch, 'signed in', session, 'Signed inAnnSign out'],
    ['prod' as Branch, 'signed out', null, 'Sign in'],
  ])('on %s %s: the rows it shows', (branch, _, playerSession, text) => {
    render(<Host branch={branch} playerSession={playerSession} />);
    expect(rows()).toBe(text);
  });

  it('opens the sign-in; signs out once while it runs, and says why it could not', async () => {
    const view = render(<Host branch="prod" playerSession={null} />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(onOpenLogin).toHaveBeenCalledTimes(1);

    let refuse!: (text: string) => void;
    const onLogout = vi.fn(() => new Promise((_, reject) => (refuse = reject)));
    view.rerender(<Host branch="prod" playerSession={session} onLogout={onLogout} />);
    const signOut = screen.getByRole('button', { name: 'Sign out' }) as HTMLButtonElement;
    fireEvent.click(signOut);
    fireEvent.click(signOut);
    expect(onLogout).toHaveBeenCalledTimes(1);
    expect(signOut.disabled).toBe(true);
    await act(async () => refuse('keyring locked'));
    await waitFor(() => expect(signOut.disabled).toBe(false));
    expect(onToast).toHaveBeenCalledWith('keyring locked');
  });
});
