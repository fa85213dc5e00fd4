// The toast popup's operations, as the popup's page asks for them: take the waiting payloads, size
// and place the popup and bring it up, take it down, and open the main window from a clicked card.
// The popup is the window labelled "toast"; every window operation does nothing when there is none
// (the launcher creates none). Main thread only; none of them fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/pending_toasts.h"
#include "json/record.h"

namespace brimvale {
class App;
}

namespace brimvale::toast {

inline constexpr std::string_view kPopupLabel = "toast";
inline constexpr std::string_view kOpenChatEvent = "chat-notification-open";

// Unlike the records, a payload leaves out the keys it has no value for.
json::Out to_json(const ToastPayload& p);

// The whole queue, oldest first, leaving it empty.
std::vector<ToastPayload> toast_window_ready(App& app);
// Sizes the popup to its cards and puts it in the corner; the first call after start or a hide
// also brings it up. A size already applied changes nothing.
void show_toast_window(App& app, double width, double height);
// Takes the popup down; once it has ever been shown it then lets clicks through.
void hide_and_disarm(App& app);
// With a peer: remembers it as the pending chat peer, shows the main window and tells the page to
// open that chat. Without one: only shows the main window.
void focus_main_from_toast(App& app, std::optional<std::int64_t> peer_id);

}  // namespace brimvale::toast
