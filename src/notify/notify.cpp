/*
 * Hands alerts to the app's notifier and keeps one pending chat peer in the settings, as an id
 * with the time it was stored. Setting replaces both fields in one update; taking reads and clears
 * them in one update, so that a peer is handed out once.
 */
#include "notify/notify.h"

#include <chrono>
#include <limits>

#include "app/app.h"
#include "app/main_window.h"
#include "log/log.h"
#include "settings/settings.h"

namespace brimvale::notify {

namespace {

constexpr std::int64_t kPendingPeerSeconds = 600;

std::int64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(s.count(), 0);
}

// now - then, held at the 64-bit limits.
std::int64_t saturating_difference(std::int64_t now, std::int64_t then) {
  std::int64_t d;
  if (!__builtin_sub_overflow(now, then, &d)) return d;
  return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

shell::Status show_desktop_alert(App& app, std::string_view title, std::string_view body, std::string_view category) {
  // The click handler holds a reference to the app, which must therefore outlive it.
  shell::Notification n{std::string(title), std::string(body), std::string(category), [&app] { show_main_window(app); }};
  return app.notifier().notify(n);
}

void set_pending_chat_peer(std::int64_t player_id) {
  auto stored = settings::update([player_id](LauncherSettings& s) {
    s.pending_chat_peer_id = player_id;
    s.pending_chat_peer_at = unix_now();
  });
  if (!stored)
    log::warn(log::target::root, "chat notification: failed to persist pending peer: {}", stored.error().message());
}

std::optional<std::int64_t> take_pending_chat_peer() {
  const std::int64_t now = unix_now();
  std::optional<std::int64_t> taken;
  auto updated = settings::update([&](LauncherSettings& s) {
    // A peer stored at 1000 is still taken at 1600 but not at 1601. A stored time ahead of the
    // clock gives a negative age and passes.
    if (s.pending_chat_peer_at && saturating_difference(now, *s.pending_chat_peer_at) <= kPendingPeerSeconds &&
        s.pending_chat_peer_id && *s.pending_chat_peer_id > 0)
      taken = s.pending_chat_peer_id;
    s.pending_chat_peer_id.reset();
    s.pending_chat_peer_at.reset();
  });
  // When the clearing could not be stored, the peer is withheld, or a later call could hand it out
  // again.
  if (!updated) return std::nullopt;
  return taken;
}

}  // namespace brimvale::notify
