// Records that cross the bridge, with the fields the page reads.

export type Branch = 'prod' | 'public_test' | 'test' | 'dev';

export interface NotificationSettings {
  notifications_enabled: boolean;
  launch_at_login: boolean;
  close_to_tray: boolean;
  muted_categories: string[];
  last_acked_push_id: number;
  cleared_push_floor_id: number;
}

export interface FileEntry {
  path: string;
  size_bytes: number;
}

export interface InstalledState {
  installed_version: string;
  installed_platform: string;
  installed_path: string;
  last_check_utc: string;
  file_manifest: FileEntry[] | null;
}

export interface Manifest {
  version: string;
  platform: string;
  url: string;
  size_bytes: number;
  sha256: string;
  changelog_html: string;
  published_at: string;
  filename: string | null;
  branch: string | null;
}

export type UpdateStatus =
  | { kind: 'up_to_date'; installed_version: string; installed_path: string; checked_at: string; manifest: Manifest }
  | { kind: 'update_available'; installed: InstalledState; manifest: Manifest }
  | { kind: 'not_installed'; manifest: Manifest | null }
  | { kind: 'no_release_yet'; installed: InstalledState | null }
  | { kind: 'network_error'; message: string; installed: InstalledState | null };

export type UpdateStatusKind = UpdateStatus['kind'];

export interface UpdateProgressEvent {
  bytes_downloaded: number;
  total_bytes: number;
  phase: 'download' | 'verify' | 'extract';
}

export interface GameExitedEvent {
  exit_code: number;
}

export interface PlaytimeStats {
  total_seconds: number;
  last_played_at: string | null;
}

export type IntegrityReport =
  | { kind: 'ok'; files_checked: number }
  | { kind: 'no_manifest' }
  | { kind: 'game_dir_missing' }
  | { kind: 'mismatch'; missing: string[]; wrong_size: WrongSizeFile[] }
  | { kind: 'not_installed' };

export interface WrongSizeFile {
  path: string;
  expected_bytes: number;
  actual_bytes: number;
}

export interface LauncherUpdateInfo {
  version: string;
  current_version: string;
  notes: string;
  date: string | null;
}

export interface LauncherUpdateProgress {
  bytes_downloaded: number;
  total_bytes: number;
}

export interface PlayerSession {
  player_id: number;
  nickname: string | null;
  branch: string;
  expires_at: number;
}

export interface PlayerAccount extends PlayerSession {
  active: boolean;
}

export interface ServerStatus {
  online: boolean;
  branch: string;
  host: string;
  player_count: number | null;
  stale: boolean;
}

export type LauncherEventName = 'open' | 'sign_in' | 'chat_open' | 'play_click' | 'update_success';

export interface NewsItem {
  id: number;
  title: string;
  content_html: string;
  image_path: string | null;
  image_id: number | null;
  published: boolean;
  sort_order: number;
  created_at: string;
  updated_at: string;
}

export interface PushFeedItem {
  id: number;
  title: string;
  body: string;
  category: string | null;
  created_at: string;
}

export interface ChatMessage {
  message_id: number;
  client_id: string;
  branch: string;
  sender_id: number;
  recipient_id: number;
  text: string;
  created_at: string;
}

export interface MessageAck {
  client_id: string;
  message_id: number;
  branch: string;
  sender_id: number;
  recipient_id: number;
  created_at: string;
  duplicate: boolean;
}

export interface MessageHistoryPage {
  branch: string;
  peer_id: number;
  messages: ChatMessage[];
  next_cursor: number | null;
  has_more: boolean;
}

export interface UnreadCursor {
  branch: string;
  peer_id: number;
  last_read_message_id: number;
  unread_count: number;
}

export interface Conversation {
  branch: string;
  peer_id: number;
  last_message: ChatMessage;
  unread_count: number;
}

export interface ConversationsPage {
  branch: string;
  conversations: Conversation[];
}

export interface FriendSummary {
  player_id: number;
  nickname: string;
  branch: string;
  online: boolean;
  last_seen: string | null;
  unread_count: number;
}

export interface SocialSnapshot {
  branch: string;
  player_id: number;
  friends: FriendSummary[];
  chat_banned: boolean;
}

export interface ChatStatePayload {
  connected: boolean;
  reason?: 'relogin_required';
}

export interface ToastPayload {
  id: number;
  title: string;
  body: string;
  category?: string;
  peer_id?: number;
}
