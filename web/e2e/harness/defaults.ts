import type { Answer } from './fake-ipc';

export const manifest = (version: string) => ({
  version,
  platform: 'macos-universal',
  url: 'http://127.0.0.1/game.zip',
  size_bytes: 1048576,
  sha256: 'ab'.repeat(32),
  changelog_html: '',
  published_at: '2025-01-01T00:00:00Z',
  filename: 'game.zip',
  branch: 'prod',
});

export const installed = (version: string) => ({
  installed_version: version,
  installed_platform: 'macos-universal',
  installed_path: '/games/Brimvale',
  last_check_utc: '2025-01-01T00:00:00Z',
  file_manifest: null,
});

export const upToDate = (version = '1.4.2') => ({
  kind: 'up_to_date',
  installed_version: version,
  installed_path: '/games/Brimvale',
  checked_at: '2025-01-01T00:00:00Z',
  manifest: manifest(version),
});

export const notificationSettings = {
  notifications_enabled: true,
  launch_at_login: false,
  close_to_tray: true,
  muted_categories: [],
  last_acked_push_id: 0,
  cleared_push_floor_id: 0,
};

/**
 * A launcher update offer whose install fails in the gate; the next check fails too, so the main
 * screen comes back with the offer still held (and a second install waits).
 */
export const failedOffer: Record<string, Answer | Answer[]> = {
  check_launcher_update: [{ ok: { version: '0.6.0', current_version: '0.5.13', notes: '', date: null } }, { err: 'HTTP error: timed out' }],
  apply_launcher_update: [{ err: 'signature verification failed' }, { hold: true }],
};

const REFUSED = (op: string) => ({ err: `${op} not allowed. Permissions associated with this command: core:window:allow-${op.split('|')[1].replace('_', '-')}` });

/** A healthy start: installed and up to date, servers online, nobody signed in. */
export function defaultAnswers(): Record<string, Answer | Answer[]> {
  return {
    is_dev_mode_available: { ok: true },
    is_dev_mode_unlocked: { ok: false },
    get_branch: { ok: 'prod' },
    set_branch: { ok: null },
    check_for_update: { ok: upToDate() },
    check_launcher_update: { ok: null },
    apply_launcher_update: { hold: true },
    check_server_status: { ok: { online: true, branch: 'prod', host: '127.0.0.1:7777', player_count: 12, stale: false } },
    fetch_news: { ok: [] },
    set_active_locale: { ok: null },
    refresh_push_feed: { ok: [] },
    get_notification_settings: { ok: notificationSettings },
    set_notifications_enabled: { ok: null },
    notify_alerts_enabled: { ok: null },
    get_playtime_stats: { ok: { total_seconds: 0, last_played_at: null } },
    get_player_session: { ok: null },
    list_player_accounts: { ok: [] },
    refresh_player_profiles: { ok: [] },
    player_logout: { ok: null },
    track_launcher_event: { ok: null },
    set_unread_badge: { ok: null },
    get_platform: { ok: 'macos-universal' },
    launch_game: { ok: null },
    start_update: { ok: null },
    take_pending_chat_peer: { ok: null },
    'plugin:app|version': { ok: '0.5.13' },
    'plugin:window|current_monitor': {
      ok: { name: 'DP-1', scaleFactor: 2, position: { x: 0, y: 0 }, size: { width: 5120, height: 2880 }, workArea: null },
    },
    'plugin:window|set_size': REFUSED('window|set_size'),
    'plugin:window|center': REFUSED('window|center'),
  };
}
