/*
 * Reads the page's arguments, applies each command's own conditions and turns the shell's status
 * into the answer. With alerts switched off in the settings, the chat alert and the page's own
 * alerts answer with success and show nothing. A chat alert also leaves its peer in the settings,
 * for the page to take later.
 */
#include "notify/commands.h"

#include "app/app.h"
#include "log/log.h"
#include "notify/chat_gate.h"
#include "notify/notify.h"
#include "settings/settings.h"
#include "text/utf8.h"

namespace brimvale::cmd {

namespace {

constexpr std::size_t kAlertTitleChars = 60;
constexpr std::size_t kAlertBodyChars = 160;

Answer shown(const shell::Status& s) {
  if (!s) return fail(s.error());
  return ok_null();
}

}  // namespace

Answer send_test_notification(App& app, const Args& a) {
  BRIMVALE_ARG(title, a.required<std::string>("title"));
  BRIMVALE_ARG(body, a.required<std::string>("body"));
  // Only developer mode counts here: a test alert is shown even when notifications_enabled is off.
  if (!settings::read().dev_mode_unlocked) {
    log::warn(log::target::root, "send_test_notification: refused because dev mode is locked or unavailable");
    return fail("dev mode not unlocked");
  }
  return shown(notify::show_desktop_alert(app, title, body));
}

Answer notify_chat_message(App& app, const Args& a) {
  BRIMVALE_ARG(peer_id, a.required<std::int64_t>("peerId"));
  if (auto refusal = notify::chat_gate_refusal(app)) return fail(std::move(*refusal));
  if (peer_id <= 0) return fail("invalid peer id");
  if (!settings::read().notifications_enabled) return ok_null();
  // Stored before the alert is shown, so that a quick click already finds the peer. It stays
  // stored if showing the alert fails.
  notify::set_pending_chat_peer(peer_id);
  return shown(notify::show_desktop_alert(app, "Brimvale", "New private message", notify::kChatCategory));
}

Answer take_pending_chat_peer(App&, const Args&) { return json::to_json(notify::take_pending_chat_peer()); }

Answer notify_alerts_enabled(App& app, const Args& a) {
  BRIMVALE_ARG(title, a.required<std::string>("title"));
  BRIMVALE_ARG(body, a.required<std::string>("body"));
  if (!settings::read().notifications_enabled) return ok_null();
  return shown(notify::show_desktop_alert(app, text::utf8_prefix(title, kAlertTitleChars),
                                          text::utf8_prefix(body, kAlertBodyChars)));
}

Answer set_unread_badge(App& app, const Args& a) {
  BRIMVALE_ARG(count, a.required<std::int64_t>("count"));
  constexpr std::string_view kMain = "main";
  if (!app.windows().exists(kMain)) return ok_null();
  // A count of 3 is passed on as 3; 0 or a negative count is passed as no number.
  return shown(app.windows().set_badge(kMain, count > 0 ? std::optional(count) : std::nullopt));
}

}  // namespace brimvale::cmd
