// Commands of the notification bell: load its list, and move its seen and cleared cursors.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

Answer refresh_push_feed(App&, const Args&);
Answer ack_push_seen(App&, const Args&);
Answer clear_push_notifications(App&, const Args&);

}  // namespace brimvale::cmd
