// STUB: stands in for the desktop-alerts area's set_pending_chat_peer until it lands; remove it then.
#include <algorithm>
#include <chrono>

#include "log/log.h"
#include "settings/settings.h"
#include "toast/pending_peer.h"

namespace brimvale {

void set_pending_chat_peer(std::int64_t peer_id) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t at = std::max<std::int64_t>(0, now.count());
  auto written = settings::update([&](LauncherSettings& s) {
    s.pending_chat_peer_id = peer_id;
    s.pending_chat_peer_at = at;
  });
  if (!written)
    log::warn(log::target::root, "chat notification: failed to persist pending peer: {}", written.error().message());
}

}  // namespace brimvale
