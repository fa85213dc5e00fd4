// The chat partner a chat alert or a clicked toast hands over to the page. It belongs to the
// desktop-alerts area (with taking it back, and the chat alert itself); the toast popup only
// stores one.
//
// STUB until that area lands: pending_peer_stub.cpp stands in for its implementation.
#pragma once

#include <cstdint>

namespace brimvale {

// Stores the id with the current time as the pending chat peer, under the settings lock. A failure
// is logged, never reported.
void set_pending_chat_peer(std::int64_t peer_id);

}  // namespace brimvale
