// The push poller: for the life of the process, every 90 seconds on a fixed schedule, it fetches
// the push feed of the effective branch, raises at most three desktop alerts for new items the
// player has not muted, moves the seen cursor and sends the page the bell's items
// ("notifications-updated"). A backlog (the first fetch after start, or a full page of 50 or more)
// only marks its items as shown. Its time is the application's (App::now, App::sleep_until).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "push/feed.h"

namespace brimvale {
class App;
}

namespace brimvale::push {

inline constexpr std::string_view kNotificationsUpdatedEvent = "notifications-updated";

// Starts the poller on a thread of its own and returns at once. Once per process.
void spawn_push_poller(App& app);

// The ids already alerted or seeded, in memory for the life of the process.
void seed_toasted(const std::vector<PushFeedItem>& items);
// True when the id was new (it is now marked), false when it was marked before.
bool mark_toasted_once(std::int64_t id);

}  // namespace brimvale::push
