// The command table, in the dispatcher's order. Each area adds its commands here as it lands.
//
// The page's synchronous commands that read or change the settings file (each write flushed to the
// disk, and a flush can wait seconds behind an install's; the changes waiting together are written
// at once) or the autostart entry run on the settings lane, those that wait on the keychain on the
// keychain lane: off the window's thread, in the page's order within each lane, so that a read sees
// every change made before it. Those left Sync touch only memory and the windows. The two lanes
// share no state: the keychain calls read the branch and developer mode from the settings file,
// which no synchronous command changes.
//
// What the lanes change: the preferences (notifications, close to tray, launch at login, muted
// categories), the bell's acknowledged and cleared cursors and the pending chat peer (settings);
// the saved accounts and which one is active (keychain). An asynchronous command that reads any of
// it names the lane in its last column and starts after the synchronous calls made before it.
// The branch and developer mode are changed only by asynchronous commands, and the content language
// by a Sync one at once, so reading them needs no lane.
#include "app/dispatch.h"
#include "app/sync_calls.h"
#include "auth/commands.h"
#include "chat/commands.h"
#include "launch/commands.h"
#include "launcher/core_commands.h"
#include "news/commands.h"
#include "notify/commands.h"
#include "push/commands.h"
#include "playtime/commands.h"
#include "toast/commands.h"
#include "update/commands.h"
#include "update/launcher_update.h"

namespace brimvale {

namespace {

constexpr unsigned kKeychain = SyncCalls::kKeychain;
constexpr unsigned kSettings = SyncCalls::kSettings;

constexpr Command kCommands[] = {
    {"check_for_update", Mode::Async, cmd::check_for_update},
    {"check_server_status", Mode::Async, cmd::check_server_status},
    {"get_playtime_stats", Mode::Settings, cmd::get_playtime_stats},
    {"track_launcher_event", Mode::Async, cmd::track_launcher_event, kKeychain},
    {"start_update", Mode::Async, cmd::start_update},
    {"launch_game", Mode::Async, cmd::launch_game},
    {"open_logs_folder", Mode::Async, cmd::open_logs_folder},
    {"open_install_folder", Mode::Async, cmd::open_install_folder},
    {"reset_launcher_state", Mode::Async, cmd::reset_launcher_state},
    {"uninstall_game", Mode::Async, cmd::uninstall_game},
    {"verify_install", Mode::Async, cmd::verify_install},
    {"fetch_news", Mode::Async, cmd::fetch_news},
    {"check_launcher_update", Mode::Async, cmd::check_launcher_update},
    {"apply_launcher_update", Mode::Async, cmd::apply_launcher_update},
    {"get_platform", Mode::Async, cmd::get_platform},
    {"is_dev_mode_available", Mode::Async, cmd::is_dev_mode_available},
    {"is_dev_mode_unlocked", Mode::Async, cmd::is_dev_mode_unlocked},
    {"unlock_dev_mode", Mode::Async, cmd::unlock_dev_mode},
    {"lock_dev_mode", Mode::Async, cmd::lock_dev_mode},
    {"get_branch", Mode::Async, cmd::get_branch},
    {"set_branch", Mode::Async, cmd::set_branch},
    {"set_active_locale", Mode::Sync, cmd::set_active_locale},
    {"refresh_push_feed", Mode::Async, cmd::refresh_push_feed, kSettings | kKeychain},
    {"get_notification_settings", Mode::Settings, cmd::get_notification_settings},
    {"set_notifications_enabled", Mode::Settings, cmd::set_notifications_enabled},
    {"set_close_to_tray", Mode::Settings, cmd::set_close_to_tray},
    {"set_launch_at_login", Mode::Settings, cmd::set_launch_at_login},
    {"is_launch_at_login", Mode::Settings, cmd::is_launch_at_login},
    {"mute_category", Mode::Settings, cmd::mute_category},
    {"unmute_category", Mode::Settings, cmd::unmute_category},
    {"ack_push_seen", Mode::Settings, cmd::ack_push_seen},
    {"clear_push_notifications", Mode::Settings, cmd::clear_push_notifications},
    {"player_login", Mode::Async, cmd::player_login, kKeychain},
    {"player_logout", Mode::Keychain, cmd::player_logout},
    {"get_player_session", Mode::Keychain, cmd::get_player_session},
    {"list_player_accounts", Mode::Keychain, cmd::list_player_accounts},
    {"refresh_player_profiles", Mode::Async, cmd::refresh_player_profiles, kKeychain},
    {"switch_player_account", Mode::Keychain, cmd::switch_player_account},
    {"remove_player_account", Mode::Keychain, cmd::remove_player_account},
    {"send_test_notification", Mode::Async, cmd::send_test_notification},
    {"notify_chat_message", Mode::Async, cmd::notify_chat_message, kSettings | kKeychain},
    {"take_pending_chat_peer", Mode::Settings, cmd::take_pending_chat_peer},
    {"notify_alerts_enabled", Mode::Async, cmd::notify_alerts_enabled, kSettings},
    {"set_unread_badge", Mode::Sync, cmd::set_unread_badge},
    {"is_chat_available", Mode::Async, cmd::is_chat_available},
    {"chat_send", Mode::Async, cmd::chat_send, kKeychain},
    {"chat_history", Mode::Async, cmd::chat_history, kKeychain},
    {"chat_conversations", Mode::Async, cmd::chat_conversations, kKeychain},
    {"chat_social", Mode::Async, cmd::chat_social, kKeychain},
    {"chat_ack", Mode::Async, cmd::chat_ack, kKeychain},
    {"focus_main_from_toast", Mode::Settings, cmd::focus_main_from_toast},
    {"hide_toast_window", Mode::Sync, cmd::hide_toast_window},
    {"show_toast_window", Mode::Sync, cmd::show_toast_window},
    {"toast_window_ready", Mode::Sync, cmd::toast_window_ready},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace brimvale
