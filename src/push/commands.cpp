#include "push/commands.h"

#include <algorithm>

#include "app/app.h"
#include "app/branch.h"
#include "auth/sessions.h"
#include "push/feed.h"
#include "settings/settings.h"

namespace brimvale::cmd {

namespace {

Answer stored(const std::expected<LauncherSettings, settings::SettingsError>& s) {
  if (!s) return fail(s.error().message());
  return ok_null();
}

// The bell's list now: the feed from its start (whatever the cursors say), less what was cleared.
std::expected<std::vector<push::PushFeedItem>, push::PushError> fetch_visible_push_feed(App& app, const std::string& lang) {
  const Branch branch = effective_branch(settings::read());
  auto items = push::fetch_feed(0, lang, auth::bearer(app.secrets(), branch));
  if (!items) return std::unexpected(items.error());
  return push::visible_push_items(std::move(*items), settings::read().cleared_push_floor_id);
}

}  // namespace

Answer refresh_push_feed(App& app, const Args& a) {
  BRIMVALE_ARG(lang, a.required<std::string>("lang"));
  // The page's language from now on, for the poller too, whatever the fetch gives.
  set_active_locale_value(app, lang);
  auto items = fetch_visible_push_feed(app, lang);
  if (!items) return fail(items.error().message());
  return json::to_json(*items);
}

Answer ack_push_seen(App&, const Args& a) {
  BRIMVALE_ARG(id, a.required<std::int64_t>("id"));
  return stored(settings::update([id](LauncherSettings& s) { s.last_acked_push_id = std::max(s.last_acked_push_id, id); }));
}

Answer clear_push_notifications(App&, const Args& a) {
  BRIMVALE_ARG(id, a.required<std::int64_t>("id"));
  return stored(settings::update([id](LauncherSettings& s) {
    s.cleared_push_floor_id = std::max(s.cleared_push_floor_id, id);
    s.last_acked_push_id = std::max(s.last_acked_push_id, id);
  }));
}

}  // namespace brimvale::cmd
