// The command table, in the dispatcher's order. Each area adds its commands here as it lands.
//
// The page's synchronous commands that read or change the settings file (each change flushed to the
// disk, and a flush can wait seconds behind an install's) or the autostart entry run on the
// settings queue, those that wait on the keychain on the serial queue: off the window's thread, in
// the page's order within each queue, so that a read sees every change made before it. Those left
// Sync touch only memory and the windows.
#include "app/dispatch.h"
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

constexpr Command kCommands[] = {
    {"check_for_update", Mode::Async, cmd::check_for_update},
    {"check_server_status", Mode::Async, cmd::check_server_status},
    {"get_playtime_stats", Mode::Settings, cmd::get_playtime_stats},
    {"track_launcher_event", Mode::Async, cmd::track_launcher_event},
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
    {"refresh_push_feed", Mode::Async, cmd::refresh_push_feed},
    {"get_notification_settings", Mode::Settings, cmd::get_notification_settings},
    {"set_notifications_enabled", Mode::Settings, cmd::set_notifications_enabled},
    {"set_close_to_tray", Mode::Settings, cmd::set_close_to_tray},
    {"set_launch_at_login", Mode::Settings, cmd::set_launch_at_login},
    {"is_launch_at_login", Mode::Settings, cmd::is_launch_at_login},
    {"mute_category", Mode::Settings, cmd::mute_category},
    {"unmute_category", Mode::Settings, cmd::unmute_category},
    {"ack_push_seen", Mode::Settings, cmd::ack_push_seen},
    {"clear_push_notifications", Mode::Settings, cmd::clear_push_notifications},
    {"player_login", Mode::Async, cmd::player_login},
    {"player_logout", Mode::Serial, cmd::player_logout},
    {"get_player_session", Mode::Serial, cmd::get_player_session},
    {"list_player_accounts", Mode::Serial, cmd::list_player_accounts},
    {"refresh_player_profiles", Mode::Async, cmd::refresh_player_profiles},
    {"switch_player_account", Mode::Serial, cmd::switch_player_account},
    {"remove_player_account", Mode::Serial, cmd::remove_player_account},
    {"send_test_notification", Mode::Async, cmd::send_test_notification},
    {"notify_chat_message", Mode::Async, cmd::notify_chat_message},
    {"take_pending_chat_peer", Mode::Settings, cmd::take_pending_chat_peer},
    {"notify_alerts_enabled", Mode::Async, cmd::notify_alerts_enabled},
    {"set_unread_badge", Mode::Sync, cmd::set_unread_badge},
    {"is_chat_available", Mode::Async, cmd::is_chat_available},
    {"chat_send", Mode::Async, cmd::chat_send},
    {"chat_history", Mode::Async, cmd::chat_history},
    {"chat_conversations", Mode::Async, cmd::chat_conversations},
    {"chat_social", Mode::Async, cmd::chat_social},
    {"chat_ack", Mode::Async, cmd::chat_ack},
    {"focus_main_from_toast", Mode::Settings, cmd::focus_main_from_toast},
    {"hide_toast_window", Mode::Sync, cmd::hide_toast_window},
    {"show_toast_window", Mode::Sync, cmd::show_toast_window},
    {"toast_window_ready", Mode::Sync, cmd::toast_window_ready},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace brimvale
