// Desktop alerts, the chat partner handed from a chat alert to the page, and the unread badge.
// Every desktop alert of the launcher (push items, chat messages, the page's own) goes through
// show_desktop_alert.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/platform.h"

namespace brimvale {
class App;
}

namespace brimvale::notify {

// The desktop's category of a chat-message alert.
inline constexpr std::string_view kChatCategory = "im.received";

// Shows a desktop alert with the system's default sound; a click brings the main window to the
// front (where the page opens a pending chat). The error is the notification service's own text.
shell::Status show_desktop_alert(App& app, std::string_view title, std::string_view body,
                                 std::string_view category = {});

// Remembers the chat partner to open (with the time, for at most 600 s), replacing any other.
// A failure to store is only logged. Any thread.
void set_pending_chat_peer(std::int64_t player_id);

// The remembered partner once: none when there is none, it is older than 600 s, it is not a player
// id, or the settings cannot be read or written. Always forgets it.
std::optional<std::int64_t> take_pending_chat_peer();

}  // namespace brimvale::notify
