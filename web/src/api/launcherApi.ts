// One wrapper per back-end command and event. Each builds the argument object
// and hands back the bridge's promise unchanged: no retries, limits or caching.
import { invoke, listen, type EventMessage, type UnlistenFn } from './bridge';
import type {
  Branch,
  ChatMessage,
  ChatStatePayload,
  ConversationsPage,
  GameExitedEvent,
  IntegrityReport,
  LauncherEventName,
  LauncherUpdateInfo,
  LauncherUpdateProgress,
  MessageAck,
  MessageHistoryPage,
  NewsItem,
  NotificationSettings,
  PlayerAccount,
  PlayerSession,
  PlaytimeStats,
  PushFeedItem,
  ServerStatus,
  SocialSnapshot,
  UnreadCursor,
  UpdateProgressEvent,
  UpdateStatus,
} from './types';

const on =
  <T>(event: string) =>
  (handler: (payload: T) => void): Promise<UnlistenFn> =>
    listen<T>(event, (message) => handler(message.payload));

export const launcherApi = {
  // Launcher core
  getPlatform: () => invoke<string>('get_platform'),
  openLogsFolder: () => invoke<null>('open_logs_folder'),
  isDevModeAvailable: () => invoke<boolean>('is_dev_mode_available'),
  isDevModeUnlocked: () => invoke<boolean>('is_dev_mode_unlocked'),
  unlockDevMode: (password: string) => invoke<boolean>('unlock_dev_mode', { password }),
  lockDevMode: () => invoke<null>('lock_dev_mode'),
  getBranch: () => invoke<Branch>('get_branch'),
  setBranch: (branch: Branch) => invoke<null>('set_branch', { branch }),
  setActiveLocale: (lang: string) => invoke<null>('set_active_locale', { lang }),
  getNotificationSettings: () => invoke<NotificationSettings>('get_notification_settings'),
  setNotificationsEnabled: (enabled: boolean) => invoke<null>('set_notifications_enabled', { enabled }),
  setCloseToTray: (enabled: boolean) => invoke<null>('set_close_to_tray', { enabled }),
  setLaunchAtLogin: (enabled: boolean) => invoke<null>('set_launch_at_login', { enabled }),

  // Game installation, updates and launch
  checkForUpdate: () => invoke<UpdateStatus>('check_for_update'),
  startUpdate: () => invoke<null>('start_update'),
  launchGame: () => invoke<null>('launch_game'),
  getPlaytimeStats: () => invoke<PlaytimeStats>('get_playtime_stats'),
  checkLauncherUpdate: () => invoke<LauncherUpdateInfo | null>('check_launcher_update'),
  applyLauncherUpdate: () => invoke<null>('apply_launcher_update'),
  verifyInstall: () => invoke<IntegrityReport>('verify_install'),
  uninstallGame: () => invoke<null>('uninstall_game'),
  resetLauncherState: () => invoke<null>('reset_launcher_state'),
  openInstallFolder: () => invoke<null>('open_install_folder'),

  // Player accounts and services
  checkServerStatus: () => invoke<ServerStatus>('check_server_status'),
  trackLauncherEvent: (eventName: LauncherEventName) => invoke<null>('track_launcher_event', { eventName }),
  playerLogin: (email: string, password: string) => invoke<PlayerSession>('player_login', { email, password }),
  playerLogout: () => invoke<PlayerSession | null>('player_logout'),
  getPlayerSession: () => invoke<PlayerSession | null>('get_player_session'),
  listPlayerAccounts: () => invoke<PlayerAccount[]>('list_player_accounts'),
  refreshPlayerProfiles: () => invoke<PlayerAccount[]>('refresh_player_profiles'),
  switchPlayerAccount: (playerId: number) => invoke<PlayerSession>('switch_player_account', { playerId }),
  removePlayerAccount: (playerId: number) => invoke<PlayerSession | null>('remove_player_account', { playerId }),

  // News, alerts and chat
  fetchNews: (lang: string | null) => invoke<NewsItem[]>('fetch_news', { lang }),
  refreshPushFeed: (lang: string) => invoke<PushFeedItem[]>('refresh_push_feed', { lang }),
  ackPushSeen: (id: number) => invoke<null>('ack_push_seen', { id }),
  clearPushNotifications: (id: number) => invoke<null>('clear_push_notifications', { id }),
  sendTestNotification: (title: string, body: string) => invoke<null>('send_test_notification', { title, body }),
  notifyAlertsEnabled: (title: string, body: string) => invoke<null>('notify_alerts_enabled', { title, body }),
  setUnreadBadge: (count: number) => invoke<null>('set_unread_badge', { count }),
  isChatAvailable: () => invoke<boolean>('is_chat_available'),
  chatSend: (recipientId: number, text: string, clientId: string) =>
    invoke<MessageAck>('chat_send', { recipientId, text, clientId }),
  chatHistory: (peerId: number, before: number | null) => invoke<MessageHistoryPage>('chat_history', { peerId, before }),
  chatConversations: () => invoke<ConversationsPage>('chat_conversations'),
  chatSocial: () => invoke<SocialSnapshot>('chat_social'),
  chatAck: (peerId: number, upToMessageId: number) => invoke<UnreadCursor>('chat_ack', { peerId, upToMessageId }),
  notifyChatMessage: (peerId: number) => invoke<null>('notify_chat_message', { peerId }),
  takePendingChatPeer: () => invoke<number | null>('take_pending_chat_peer'),

  // Events
  onUpdateProgress: on<UpdateProgressEvent>('update-progress'),
  onGameExited: on<GameExitedEvent>('game-exited'),
  onLauncherUpdateProgress: on<LauncherUpdateProgress>('launcher-update-progress'),
  onPlaytimeUpdated: on<PlaytimeStats>('playtime-updated'),
  onNotificationsUpdated: on<PushFeedItem[]>('notifications-updated'),
  onChatIncoming: on<ChatMessage[]>('chat-incoming'),
  onChatState: on<ChatStatePayload>('chat-state'),
  onChatNotificationOpen: (handler: (message: EventMessage<null>) => void) =>
    listen<null>('chat-notification-open', handler),
};

export type LauncherApi = typeof launcherApi;
