import '../../i18n/setup';
import i18n from 'i18next';
import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { PushFeedItem } from '../../api/types';
import { notificationSettings } from '../../../e2e/harness/defaults';
import { callsOf, installFakeBridge } from '../../test/fakeBridge';
import { useLauncherController } from './useLauncherController';

const push = (id: number, title = `p${id}`): PushFeedItem => ({ id, title, body: '', category: null, created_at: '' });
const session = (player_id: number, nickname: string | null = null) => ({ player_id, nickname, branch: 'prod', expires_at: 9 });

beforeEach(async () => {
  await i18n.changeLanguage('en');
});

async function mountWith(answers: Parameters<typeof installFakeBridge>[0]) {
  const fake = installFakeBridge(answers);
  const hook = renderHook(() => useLauncherController());
  await waitFor(() => expect(callsOf(fake, 'refresh_player_profiles')).toHaveLength(1));
  return { fake, result: hook.result };
}

describe('bell', () => {
  it('merges pushed items, acknowledges the newest once, and clears up to it', async () => {
    const { fake, result } = await mountWith({
      refresh_push_feed: { ok: [push(3), push(1)] },
      get_notification_settings: { ok: { ...notificationSettings, last_acked_push_id: 1 } },
      ack_push_seen: { ok: null },
      clear_push_notifications: { ok: null },
    });
    await waitFor(() => expect(result.current.notifUnread).toBe(1));
    act(() => void fake.emit('notifications-updated', [push(5), push(3, 'edited')]));
    expect(result.current.notifItems.map((i) => [i.id, i.title])).toEqual([[5, 'p5'], [3, 'edited'], [1, 'p1']]);
    expect(result.current.notifUnread).toBe(2);

    act(() => result.current.onNotifOpen());
    act(() => result.current.onNotifOpen());
    expect(callsOf(fake, 'ack_push_seen').map((c) => c.args)).toEqual([{ id: 5 }]);
    expect(result.current.notifUnread).toBe(0);

    await act(() => result.current.onNotifClear());
    expect(callsOf(fake, 'clear_push_notifications').map((c) => c.args)).toEqual([{ id: 5 }]);
    expect(result.current.notifItems).toEqual([]);
    await act(() => result.current.onNotifClear()); // empty bell: nothing sent
    expect(callsOf(fake, 'clear_push_notifications')).toHaveLength(1);
  });

  it('a refused clear shows its text and reloads the list and the cursor', async () => {
    const { fake, result } = await mountWith({
      refresh_push_feed: [{ ok: [push(4)] }, { ok: [push(4), push(2)] }],
      clear_push_notifications: { err: 'I/O error: disk full' },
    });
    await waitFor(() => expect(result.current.notifItems).toHaveLength(1));
    fake.setAnswer('get_notification_settings', { ok: { ...notificationSettings, last_acked_push_id: 2 } });
    await act(() => result.current.onNotifClear());
    await waitFor(() => expect(result.current.notifItems.map((i) => i.id)).toEqual([4, 2]));
    expect(result.current.toastMessage).toBe('I/O error: disk full');
    expect(result.current.lastAckedPushId).toBe(2);
  });
});

describe('branch switch', () => {
  it('does nothing for the shown branch, shows a refusal, and reloads after a switch', async () => {
    const { fake, result } = await mountWith({
      set_branch: [{ err: 'dev mode not unlocked' }, { ok: null }],
      get_player_session: { ok: session(3) },
      list_player_accounts: { ok: [{ ...session(3), active: true }] },
    });
    await waitFor(() => expect(result.current.playerSession?.player_id).toBe(3));
    await act(() => result.current.switchBranch('prod'));
    expect(callsOf(fake, 'set_branch')).toHaveLength(0);

    await act(() => result.current.switchBranch('test'));
    expect(result.current.toastMessage).toBe('dev mode not unlocked');
    expect(result.current.branchBusy).toBe(false);
    expect(callsOf(fake, 'get_branch')).toHaveLength(1);

    fake.setAnswer('get_branch', { ok: 'public_test' });
    await act(() => result.current.switchBranch('public_test'));
    expect(callsOf(fake, 'set_branch').map((c) => c.args)).toEqual([{ branch: 'test' }, { branch: 'public_test' }]);
    expect(result.current.toastMessage).toBe('Switched to Public Test branch');
    expect(result.current.branch).toBe('public_test');
    expect(result.current.playerSession).toBeNull();
    expect(result.current.accounts).toEqual([]);
    expect(result.current.accountAvailable).toBe(false);
    expect(callsOf(fake, 'check_for_update')).toHaveLength(2);
    expect(callsOf(fake, 'set_unread_badge').at(-1)!.args).toEqual({ count: 0 });
  });
});

describe('sign-in greeting', () => {
  it('offers to turn desktop alerts on when they are off', async () => {
    const { fake, result } = await mountWith({
      get_notification_settings: { ok: { ...notificationSettings, notifications_enabled: false } },
    });
    await act(() => result.current.onLoggedIn(session(1084, '  ')));
    expect(result.current.toastMessage).toBe('Signed in as #60001 — desktop alerts are off.');
    expect(result.current.toastAction?.label).toBe('Turn on desktop alerts');
    expect(callsOf(fake, 'track_launcher_event').map((c) => c.args.eventName)).toContain('sign_in');

    await act(async () => result.current.toastAction!.onClick());
    await waitFor(() => expect(result.current.toastMessage).toBe('Desktop alerts on'));
    expect(callsOf(fake, 'set_notifications_enabled').map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(callsOf(fake, 'notify_alerts_enabled').map((c) => c.args)).toEqual([
      { title: 'Notifications are on', body: "You'll get friend messages and game alerts like this." },
    ]);
  });

  it('greets by nickname when alerts are on, or when the setting cannot be read', async () => {
    const { fake, result } = await mountWith({});
    await act(() => result.current.onLoggedIn(session(7, ' Ann ')));
    expect(result.current.toastMessage).toBe('Signed in — alerts on for Ann');
    fake.setAnswer('get_notification_settings', { err: 'I/O error: x' });
    await act(() => result.current.onLoggedIn(session(8, null)));
    expect(result.current.toastMessage).toBe('Signed in — alerts on for #8');
    expect(result.current.toastAction).toBeNull();
  });
});
