import '../../i18n/setup';
import i18n from 'i18next';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, installFakeBridge } from '../../test/fakeBridge';
import { useDrawerActions } from '../drawerActions';
import { DiagnosticsSection, useVerification, type Verification } from './DiagnosticsSection';

const onToast = vi.fn();
let verification: Verification;

function Host() {
  const actions = useDrawerActions(onToast);
  verification = useVerification(actions);
  return <DiagnosticsSection verification={verification} actions={actions} />;
}

const verifyRow = () => screen.getByRole('button', { name: /Verify game files|Checking game files…/ });
const notice = () => screen.queryByRole('status')?.textContent ?? null;

beforeEach(async () => {
  onToast.mockReset();
  await i18n.changeLanguage('en');
});

describe('diagnostics section', () => {
  it('shows each result in the section until the next verification starts, a refusal as its text and not as a toast', async () => {
    const fake = installFakeBridge({
      verify_install: [{ ok: { kind: 'mismatch', missing: ['a', 'b'], wrong_size: ['c'] } }, { hold: true }],
    });
    render(<Host />);
    fireEvent.click(verifyRow());
    await waitFor(() => expect(notice()).toBe('3 file(s) missing or wrong size — please reinstall'));

    fireEvent.click(verifyRow());
    fireEvent.click(verifyRow());
    expect(callsOf(fake, 'verify_install')).toHaveLength(2);
    expect(verifyRow().textContent).toBe('Checking game files…');
    expect(notice()).toBeNull();
    await act(async () => fake.reject('verify_install', 'game folder unreadable'));
    await waitFor(() => expect(notice()).toBe('game folder unreadable'));
    expect(onToast).not.toHaveBeenCalled();

    act(() => verification.clear());
    expect(notice()).toBeNull();
  });

  it('drops the result, and one still awaited, once the install it describes is gone', async () => {
    const fake = installFakeBridge({ verify_install: [{ ok: { kind: 'ok', files_checked: 12 } }, { hold: true }] });
    render(<Host />);
    fireEvent.click(verifyRow());
    await waitFor(() => expect(notice()).toBe('All 12 files OK'));
    act(() => verification.installGone());
    expect(notice()).toBeNull();

    fireEvent.click(verifyRow());
    act(() => verification.installGone());
    await act(async () => fake.resolve('verify_install', { kind: 'ok', files_checked: 12 }));
    await waitFor(() => expect(verifyRow().textContent).toBe('Verify game files'));
    expect(notice()).toBeNull();
  });

  it('opens the logs folder once however often it is pressed, and says why it could not', async () => {
    const fake = installFakeBridge({ open_logs_folder: { hold: true } });
    render(<Host />);
    const row = screen.getByRole('button', { name: 'Open logs folder' }) as HTMLButtonElement;
    fireEvent.click(row);
    fireEvent.click(row);
    expect(callsOf(fake, 'open_logs_folder')).toHaveLength(1);
    expect(row.disabled).toBe(true);
    expect(verifyRow()).toHaveProperty('disabled', false);
    await act(async () => fake.reject('open_logs_folder', 'no method available'));
    await waitFor(() => expect(row.disabled).toBe(false));
    expect(onToast).toHaveBeenCalledWith('no method available');
  });
});
