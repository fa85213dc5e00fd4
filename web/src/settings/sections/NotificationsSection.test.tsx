import '../../i18n/setup';
import i18n from 'i18next';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { notificationSettings } from '../../../e2e/harness/defaults';
import { callsOf, installFakeBridge } from '../../test/fakeBridge';
import { useDrawerActions } from '../drawerActions';
import { NotificationsSection } from './NotificationsSection';

const onToast = vi.fn();

function Host({ open, testRow = false }: { open: boolean; testRow?: boolean }) {
  const actions = useDrawerActions(onToast);
  return <NotificationsSection open={open} testRow={testRow} onToast={onToast} actions={actions} />;
}

const stored = { ...notificationSettings, notifications_enabled: false, launch_at_login: true, close_to_tray: false };
const toggle = (name: string) => screen.getByRole('switch', { name });
const checked = (name: string) => toggle(name).getAttribute('aria-checked');

beforeEach(async () => {
  onToast.mockReset();
  await i18n.changeLanguage('en');
});

describe('notifications section', () => {
  it('reads the stored switches at each opening only, and shows nothing while they are unknown', async () => {
    const fake = installFakeBridge({ get_notification_settings: [{ err: 'settings unreadable' }, { ok: stored }] });
    const view = render(<Host open={false} />);
    expect(callsOf(fake, 'get_notification_settings')).toHaveLength(0);
    view.rerender(<Host open />);
    await waitFor(() => expect(callsOf(fake, 'get_notification_settings')).toHaveLength(1));
    expect(screen.queryByRole('switch')).toBeNull();

    view.rerender(<Host open={false} />);
    view.rerender(<Host open />);
    await waitFor(() => expect(checked('Launch at login')).toBe('true'));
    expect(callsOf(fake, 'get_notification_settings')).toHaveLength(2);
    expect(screen.getByRole('heading').textContent).toBe('Notifications');
  });

  it('moves a switch at once, confirms alerts turned on, and puts the stored values back after a refusal', async () => {
    const fake = installFakeBridge({
      get_notification_settings: { ok: stored },
      set_notifications_enabled: { hold: true },
      set_close_to_tray: { err: 'tray unavailable' },
      notify_alerts_enabled: { ok: null },
    });
    render(<Host open />);
    await waitFor(() => expect(checked('Enable notifications')).toBe('false'));

    fireEvent.click(toggle('Enable notifications'));
    expect(checked('Enable notifications')).toBe('true');
    expect(callsOf(fake, 'set_notifications_enabled').map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(callsOf(fake, 'notify_alerts_enabled')).toHaveLength(0);
    await act(async () => fake.resolve('set_notifications_enabled', null));
    await waitFor(() => expect(callsOf(fake, 'notify_alerts_enabled')).toHaveLength(1));
    expect(callsOf(fake, 'notify_alerts_enabled')[0].args).toEqual({
      title: 'Notifications are on',
      body: "You'll get friend messages and game alerts like this.",
    });

    fireEvent.click(toggle('Close button minimizes to tray'));
    expect(checked('Close button minimizes to tray')).toBe('true');
    await waitFor(() => expect(onToast).toHaveBeenCalledWith('tray unavailable'));
    await waitFor(() => expect(checked('Close button minimizes to tray')).toBe('false'));
    expect(callsOf(fake, 'get_notification_settings')).toHaveLength(2);
    // The read puts back every stored value, as the service holds them (this one never took the first change).
    expect(checked('Enable notifications')).toBe('false');
  });

  it('offers the test alert only when asked to, sends it once while it runs, and says why it failed', async () => {
    const fake = installFakeBridge({ get_notification_settings: { ok: stored }, send_test_notification: { hold: true } });
    const view = render(<Host open />);
    await waitFor(() => expect(toggle('Launch at login')).toBeTruthy());
    expect(screen.queryByRole('button', { name: 'Send test notification' })).toBeNull();

    view.rerender(<Host open testRow />);
    const row = screen.getByRole('button', { name: 'Send test notification' });
    fireEvent.click(row);
    fireEvent.click(row);
    expect(callsOf(fake, 'send_test_notification')).toHaveLength(1);
    expect((row as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fake.reject('send_test_notification', 'dev mode not unlocked'));
    await waitFor(() => expect((row as HTMLButtonElement).disabled).toBe(false));
    expect(onToast).toHaveBeenCalledWith('dev mode not unlocked');
  });
});
