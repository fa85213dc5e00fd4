import '../../i18n/setup';
import i18n from 'i18next';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Branch } from '../../api/types';
import { callsOf, installFakeBridge } from '../../test/fakeBridge';
import { useDrawerActions } from '../drawerActions';
import { DeveloperSection } from './DeveloperSection';

const onToast = vi.fn();
const onDevModeChanged = vi.fn();
const onUnlockClick = vi.fn();
const onSwitchBranch = vi.fn();

function Host({ unlocked, branch = 'prod', branchBusy = false }: { unlocked: boolean; branch?: Branch; branchBusy?: boolean }) {
  const actions = useDrawerActions(onToast);
  return (
    <DeveloperSection
      unlocked={unlocked}
      branch={branch}
      branchBusy={branchBusy}
      onSwitchBranch={onSwitchBranch}
      onUnlockClick={onUnlockClick}
      onToast={onToast}
      onDevModeChanged={onDevModeChanged}
      actions={actions}
    />
  );
}

const option = (name: string) => screen.getByRole('radio', { name }) as HTMLButtonElement;

beforeEach(async () => {
  for (const f of [onToast, onDevModeChanged, onUnlockClick, onSwitchBranch]) f.mockReset();
  await i18n.changeLanguage('en');
});

describe('developer section', () => {
  it('locked: one row that asks for the password, and no branches', () => {
    installFakeBridge();
    render(<Host unlocked={false} />);
    fireEvent.click(screen.getByRole('button', { name: /Developer mode/ }));
    expect(onUnlockClick).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('radiogroup')).toBeNull();
  });

  it('locks once however often it is pressed, then says so and reloads; a refusal only says why', async () => {
    const fake = installFakeBridge({ lock_dev_mode: [{ err: 'settings store unwritable' }, { hold: true }] });
    render(<Host unlocked />);
    const lock = screen.getByRole('button', { name: 'Lock' }) as HTMLButtonElement;
    fireEvent.click(lock);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith('settings store unwritable'));
    expect(onDevModeChanged).not.toHaveBeenCalled();

    await waitFor(() => expect(lock.disabled).toBe(false));
    fireEvent.click(lock);
    fireEvent.click(lock);
    expect(callsOf(fake, 'lock_dev_mode')).toHaveLength(2);
    expect(lock.disabled).toBe(true);
    await act(async () => fake.resolve('lock_dev_mode', null));
    await waitFor(() => expect(onDevModeChanged).toHaveBeenCalledTimes(1));
    expect(onToast).toHaveBeenLastCalledWith('Developer mode locked');
  });

  it.each([
    ['prod' as Branch, null, null],
    ['test' as Branch, 'Internal Test', 'Internal testing channel. Builds and server data may be unstable.'],
    ['dev' as Branch, 'Dev', 'Dev watches the live development server. Builds may be unstable.'],
  ])('unlocked on %s: the active internal branch (%s) and its hint', (branch, active, hint) => {
    installFakeBridge();
    render(<Host unlocked branch={branch} />);
    const checkedOnes = screen.getAllByRole('radio').filter((r) => r.getAttribute('aria-checked') === 'true');
    expect(checkedOnes.map((r) => r.textContent)).toEqual(active ? [active] : []);
    expect(screen.queryByText(/unstable/)?.textContent ?? null).toBe(hint);
  });

  it('switches to the other internal branch, and to none while a switch runs', () => {
    installFakeBridge();
    const view = render(<Host unlocked branch="test" />);
    expect(option('Internal Test').disabled).toBe(true);
    fireEvent.click(option('Dev'));
    expect(onSwitchBranch).toHaveBeenCalledWith('dev');
    view.rerender(<Host unlocked branch="test" branchBusy />);
    expect(option('Dev').disabled).toBe(true);
  });
});
