#include "push/poller.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/app.h"
#include "app/branch.h"
#include "auth/sessions.h"
#include "log/log.h"
#include "notify/notify.h"
#include "settings/settings.h"

namespace brimvale::push {

namespace {

using namespace std::chrono_literals;
using log::target::root;

constexpr auto kInterval = 90s;
constexpr auto kLocaleWaitStep = 100ms;
constexpr int kLocaleWaitSteps = 15;
constexpr std::size_t kFullPage = 50;
constexpr int kAlertsPerTick = 3;
// The ids kept at most; beyond it the lowest go first. Those lie far below the seen cursor, and an
// item at or below the cursor is never alerted anyway.
constexpr std::size_t kMaxToastedIds = 65'536;

struct Toasted {
  std::mutex mu;
  std::set<std::int64_t> ids;

  void insert_unlocked(std::int64_t id) {
    ids.insert(id);
    if (ids.size() > kMaxToastedIds) ids.erase(ids.begin());
  }
};

Toasted& toasted_ids() {
  static auto* t = new Toasted;  // used by the poller's thread until the process ends
  return *t;
}

// What a tick acts for: the language and the signed-in account of the effective branch.
struct Identity {
  std::string lang;
  Branch branch = Branch::Prod;
  std::optional<std::string> bearer;
  bool operator==(const Identity&) const = default;
};

Identity current_identity(App& app, const LauncherSettings& s) {
  const Branch branch = effective_branch(s);
  return {active_locale(app), branch, auth::bearer(app.secrets(), branch)};
}

void alert_new_items(App& app, const std::vector<PushFeedItem>& items, const LauncherSettings& s) {
  int raised = 0;
  for (const auto& item : items) {
    if (item.id <= s.last_seen_push_id) continue;
    if (item.category && std::ranges::find(s.muted_categories, *item.category) != s.muted_categories.end()) continue;
    if (!mark_toasted_once(item.id) || raised >= kAlertsPerTick) continue;
    ++raised;  // a failed alert counts too
    if (auto shown = notify::show_desktop_alert(app, item.title, item.body); !shown)
      log::warn(root, "push poller: notification failed: {}", shown.error());
  }
}

void tick(App& app, bool& first) {
  const LauncherSettings s = settings::read();
  const Identity identity = current_identity(app, s);
  auto fetched = fetch_feed(first ? 0 : s.last_seen_push_id, identity.lang, identity.bearer);
  if (!fetched) {
    log::warn(root, "push poller: feed fetch failed: {}", fetched.error().message());
    return;
  }
  // An answer for a language or an account that is no longer current is not applied to the new
  // one: its alerts, cursor and bell items belong to the old.
  const LauncherSettings after = settings::read();
  if (current_identity(app, after) != identity) {
    log::info(root, "push poller: language or account changed during the fetch; its answer is dropped");
    return;
  }
  // What the player chose while the answer was on its way holds: a clear, muting, alerts off.
  LauncherSettings choices = s;
  choices.cleared_push_floor_id = std::max(s.cleared_push_floor_id, after.cleared_push_floor_id);
  choices.notifications_enabled = after.notifications_enabled;
  choices.muted_categories = after.muted_categories;
  auto& items = *fetched;
  if (items.empty()) {
    first = false;
    return;
  }
  const std::int64_t max_id = std::ranges::max_element(items, {}, &PushFeedItem::id)->id;
  if (items.size() >= kFullPage || first) {
    seed_toasted(items);
    if (!first) log::info(root, "push poller: full page of {} items — treating as backlog, not toasting", items.size());
  } else if (choices.notifications_enabled) {
    alert_new_items(app, items, choices);
  }
  if (max_id > s.last_seen_push_id) {
    auto stored = settings::update([max_id](LauncherSettings& now) {
      now.last_seen_push_id = std::max(now.last_seen_push_id, max_id);
    });
    if (!stored) log::warn(root, "push poller: failed to persist cursor: {}", stored.error().message());
  }
  auto bell = visible_push_items(std::move(items), choices.cleared_push_floor_id);
  if (!bell.empty()) app.emit(kNotificationsUpdatedEvent, json::to_json(bell));
  first = false;
}

void run_poller(App& app) {
  // The page names its language soon after it loads; wait for it a little, so the first fetch
  // asks in that language.
  for (int step = 0; step < kLocaleWaitSteps; ++step) {
    auto* locale = app.active_locale_state();
    if (!locale || locale->page_set()) break;
    if (!app.sleep_for(kLocaleWaitStep)) return;
  }
  bool first = true;
  const auto start = app.now();
  for (std::int64_t k = 1;; ++k) {
    tick(app, first);
    // A fixed schedule from the first tick. A tick that ended past its successor's time (a clock
    // that jumped, a machine that stalled) waits for the next point still ahead: no burst.
    const auto now = app.now();
    if (start + k * kInterval <= now) k = (now - start) / kInterval + 1;
    if (!app.sleep_until(start + k * kInterval)) return;
  }
}

}  // namespace

void seed_toasted(const std::vector<PushFeedItem>& items) {
  auto& t = toasted_ids();
  std::lock_guard lock(t.mu);
  for (const auto& item : items) t.insert_unlocked(item.id);
}

bool mark_toasted_once(std::int64_t id) {
  auto& t = toasted_ids();
  std::lock_guard lock(t.mu);
  if (t.ids.contains(id)) return false;
  t.insert_unlocked(id);
  return true;
}

void spawn_push_poller(App& app) {
  app.spawn_loop([&app] { run_poller(app); });
}

}  // namespace brimvale::push
