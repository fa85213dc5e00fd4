import '../../i18n/setup';
import i18n from 'i18next';
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { NewsItem, PlayerAccount, PushFeedItem } from '../../api/types';
import { callsOf, installFakeBridge } from '../../test/fakeBridge';
import { useLauncherController } from './useLauncherController';

const news = (id: number): NewsItem => ({
  id, title: `n${id}`, content_html: '', image_path: null, image_id: null, published: true, sort_order: 0, created_at: '', updated_at: '',
});
const push = (id: number): PushFeedItem => ({ id, title: `p${id}`, body: '', category: null, created_at: '' });
const account = (player_id: number, active = true): PlayerAccount => ({ player_id, nickname: null, branch: 'prod', expires_at: 9, active });

/** Lets pending promise reactions and the renders they cause run. */
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

beforeEach(async () => {
  await i18n.changeLanguage('en');
});
afterEach(async () => {
  await i18n.changeLanguage('en');
});

describe('late answers', () => {
  it('news and push lists asked for in the previous language never replace the current ones', async () => {
    const fake = installFakeBridge({ fetch_news: { hold: true }, refresh_push_feed: { hold: true } });
    const { result } = renderHook(() => useLauncherController());
    await waitFor(() => expect(fake.held()).toContain('fetch_news'));

    await act(async () => {
      await i18n.changeLanguage('de');
    });
    await waitFor(() => expect(callsOf(fake, 'fetch_news')).toHaveLength(2));
    expect(callsOf(fake, 'fetch_news')[1].args).toEqual({ lang: 'de' });
    expect(callsOf(fake, 'set_active_locale').map((c) => c.args.lang)).toEqual(['en', 'de']);

    // the newest requests are answered first, the old ones after
    act(() => fake.resolve('fetch_news', [news(1)])); // en (the first held)
    act(() => fake.resolve('fetch_news', [news(2)])); // de
    act(() => fake.resolve('refresh_push_feed', [push(10)])); // en
    act(() => fake.resolve('refresh_push_feed', [push(20)])); // de
    await settle();
    expect(result.current.newsItems.map((n) => n.id)).toEqual([2]);
    expect(result.current.notifItems.map((n) => n.id)).toEqual([20]);
    expect(result.current.newsLoaded).toBe(true);
  });

  it("a profile refresh or sign-in greeting for a replaced account never lands on the current one", async () => {
    const fake = installFakeBridge({
      switch_player_account: [{ ok: { player_id: 1, nickname: null, branch: 'prod', expires_at: 9 } }, { ok: { player_id: 2, nickname: null, branch: 'prod', expires_at: 9 } }],
      refresh_player_profiles: { hold: true },
      get_notification_settings: { ok: { notifications_enabled: true, launch_at_login: false, close_to_tray: true, muted_categories: [], last_acked_push_id: 0, cleared_push_floor_id: 0 } },
    });
    const { result } = renderHook(() => useLauncherController());
    await waitFor(() => expect(fake.held()).toContain('refresh_player_profiles')); // the mount's refresh

    await act(() => result.current.onSwitchAccount(1));
    await waitFor(() => expect(fake.held().filter((c) => c === 'refresh_player_profiles')).toHaveLength(2));
    await act(() => result.current.onSwitchAccount(2));
    await waitFor(() => expect(fake.held().filter((c) => c === 'refresh_player_profiles')).toHaveLength(3));
    expect(result.current.playerSession?.player_id).toBe(2);

    act(() => fake.resolve('refresh_player_profiles', [account(7)])); // mount's
    act(() => fake.resolve('refresh_player_profiles', [account(1)])); // account 1's
    await settle();
    expect(result.current.playerSession?.player_id).toBe(2);
    expect(result.current.accounts).toEqual([]);
    act(() => fake.resolve('refresh_player_profiles', [account(2), account(1, false)]));
    await settle();
    expect(result.current.accounts.map((a) => a.player_id)).toEqual([2, 1]);

    // a greeting whose settings answer arrives after another account took over is dropped
    fake.setAnswer('get_notification_settings', { hold: true });
    fake.setAnswer('refresh_player_profiles', { ok: [] });
    act(() => void result.current.onLoggedIn({ player_id: 5, nickname: 'Eve', branch: 'prod', expires_at: 9 }));
    await waitFor(() => expect(fake.held()).toContain('get_notification_settings'));
    fake.setAnswer('switch_player_account', { ok: { player_id: 6, nickname: null, branch: 'prod', expires_at: 9 } });
    act(() => void result.current.onSwitchAccount(6));
    await waitFor(() => expect(result.current.playerSession?.player_id).toBe(6));
    // the settings answers of the greeting and of both account loads arrive only now
    while (fake.held().includes('get_notification_settings')) {
      act(() => fake.resolve('get_notification_settings', {
        notifications_enabled: true, launch_at_login: false, close_to_tray: true, muted_categories: [], last_acked_push_id: 0, cleared_push_floor_id: 0,
      }));
      await settle();
    }
    expect(result.current.playerSession?.player_id).toBe(6);
    expect(result.current.toastMessage).toBeNull();
  });

  it('drops every answer that arrives after teardown', async () => {
    const fake = installFakeBridge({ check_for_update: { hold: true }, check_server_status: { hold: true }, get_player_session: { hold: true } });
    const { result, unmount } = renderHook(() => useLauncherController());
    await waitFor(() => expect(fake.held()).toContain('get_player_session'));
    unmount();
    // The last state rendered before teardown; unheld answers may have landed until then.
    const before = result.current;
    fake.resolve('check_for_update', { kind: 'not_installed', manifest: null });
    fake.resolve('check_server_status', { online: true, branch: 'prod', host: '', player_count: 1, stale: false });
    fake.resolve('get_player_session', { player_id: 1, nickname: null, branch: 'prod', expires_at: 9 });
    await settle();
    expect(result.current).toBe(before);
    expect(callsOf(fake, 'refresh_player_profiles')).toHaveLength(0);
    // subscriptions are released
    expect(callsOf(fake, 'plugin:event|unlisten').length).toBe(callsOf(fake, 'plugin:event|listen').length);
  });
});
