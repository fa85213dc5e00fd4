// Commands of the desktop alerts, the pending chat partner and the unread badge.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

Answer send_test_notification(App&, const Args&);
Answer notify_chat_message(App&, const Args&);
Answer take_pending_chat_peer(App&, const Args&);
Answer notify_alerts_enabled(App&, const Args&);
Answer set_unread_badge(App&, const Args&);

}  // namespace brimvale::cmd
