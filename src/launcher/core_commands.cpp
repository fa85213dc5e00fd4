/*
 * Answers the page's requests for developer mode, the branch, the preferences and the logs folder,
 * mostly by one read or one change of the settings. A change is a lambda handed to
 * change_settings, whose failure becomes the command's error text. Rules that depend on stored
 * values are tested inside that lambda, and a captured flag carries a refusal out to the answer.
 * Starting at login also touches the autostart entry, so that command changes the entry first and
 * undoes it if the setting is not saved.
 */
#include "launcher/core_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>

#include "app/app.h"
#include "app/branch.h"
#include "config/config.h"
#include "config/paths.h"
#include "fs/os_error.h"
#include "log/log.h"
#include "settings/batch.h"
#include "settings/settings.h"

namespace brimvale::cmd {

namespace {

using log::target::root;

// Alert categories are short names from the push feed, and a handful of them: these bounds are
// far above any real list, and keep the settings file (read on every use) small.
constexpr std::size_t kMaxCategoryBytes = 256;
// With both bounds, mute_category can bring the list to at most 256 x 256 = 65536 bytes of names.
constexpr std::size_t kMaxMutedCategories = 256;

// Runs a settings change and turns its failure into the command's error text.
template <class F>
std::expected<LauncherSettings, std::string> change_settings(F&& f) {
  auto r = settings::update(std::forward<F>(f));
  if (!r) return std::unexpected(r.error().message());
  return *r;
}
}  // namespace

Answer get_platform(App&, const Args&) { return Json(config::platform_name); }

Answer is_dev_mode_available(App&, const Args&) { return Json(true); }

Answer is_dev_mode_unlocked(App&, const Args&) { return Json(settings::read().dev_mode_unlocked); }

// A wrong password is an ordinary answer of false, not a failure: the error path is for a change
// of the settings that did not go through.
Answer unlock_dev_mode(App&, const Args& a) {
  BRIMVALE_ARG(password, a.required<std::string>("password"));
  if (!dev_mode_password_matches(password)) {
    log::info(root, "unlock_dev_mode: password rejected");
    return Json(false);
  }
  auto r = change_settings([](LauncherSettings& s) { s.dev_mode_unlocked = true; });
  if (!r) return fail(r.error());
  log::info(root, "unlock_dev_mode: unlocked");
  return Json(true);
}

Answer lock_dev_mode(App&, const Args&) {
  auto r = change_settings([](LauncherSettings& s) {
    s.dev_mode_unlocked = false;
    // Without developer mode set_branch accepts only Prod and PublicTest, so locking must also
    // leave Test and Dev, in the same change: Dev becomes Prod, while PublicTest stays.
    if (s.branch == Branch::Test || s.branch == Branch::Dev) s.branch = Branch::Prod;
  });
  if (!r) return fail(r.error());
  log::info(root, "lock_dev_mode: locked, branch={}", branch_name(r->branch));
  return ok_null();
}

Answer get_branch(App&, const Args&) { return Json(branch_name(effective_branch(settings::read()))); }

Answer set_branch(App&, const Args& a) {
  BRIMVALE_ARG(text, a.required<std::string>("branch"));
  auto wanted = json::enum_from<Branch>(text);
  if (!wanted) {
    log::warn(root, "set_branch: unknown branch {}", log::quoted(text));
    return fail("invalid branch: " + text);
  }
  bool refused = false;
  // The lock is tested on the very settings that receive the branch. A refusal leaves them
  // untouched but the change itself still succeeds, so `refused` has to tell the two apart.
  auto r = change_settings([&](LauncherSettings& s) {
    if (*wanted == Branch::Prod || *wanted == Branch::PublicTest || s.dev_mode_unlocked) s.branch = *wanted;
    else refused = true;
  });
  if (!r) return fail(r.error());
  if (refused) {
    log::warn(root, "set_branch: refused to switch to {} because dev mode is locked", branch_name(*wanted));
    return fail("dev mode not unlocked");
  }
  log::info(root, "set_branch: branch is now {}", branch_name(*wanted));
  return ok_null();
}

Answer set_active_locale(App& app, const Args& a) {
  BRIMVALE_ARG(lang, a.required<std::string>("lang"));
  set_active_locale_value(app, std::move(lang));
  return ok_null();
}

Answer get_notification_settings(App& app, const Args&) {
  auto s = settings::read();
  bool launch_at_login = s.launch_at_login;
  // The autostart entry's real state wins over the stored preference, which serves only when the
  // entry cannot be queried.
  if (auto enabled = app.autostart().is_enabled()) launch_at_login = *enabled;
  Json out = Json::object();
  out["notifications_enabled"] = s.notifications_enabled;
  out["launch_at_login"] = launch_at_login;
  out["close_to_tray"] = s.close_to_tray;
  out["muted_categories"] = s.muted_categories;
  out["last_acked_push_id"] = s.last_acked_push_id;
  out["cleared_push_floor_id"] = s.cleared_push_floor_id;
  return out;
}

// Stores one on/off preference from the command's `enabled` argument.
Answer set_flag(const Args& a, bool LauncherSettings::*field, std::string_view name) {
  BRIMVALE_ARG(enabled, a.required<bool>("enabled"));
  auto r = change_settings([&](LauncherSettings& s) { s.*field = enabled; });
  if (!r) return fail(r.error());
  // Logged only once the write is reported as saved. The callback holds `name` as a view, so
  // callers must pass text that outlives it; both pass literals.
  settings::when_written([name, enabled](bool saved) {
    if (saved) log::info(root, "settings: {}={}", name, enabled);
  });
  return ok_null();
}

Answer set_notifications_enabled(App&, const Args& a) {
  return set_flag(a, &LauncherSettings::notifications_enabled, "notifications_enabled");
}

Answer set_close_to_tray(App&, const Args& a) { return set_flag(a, &LauncherSettings::close_to_tray, "close_to_tray"); }

// The entry and the setting change together: when the setting is not saved, the entry is put back
// as it was (there or not, with its text), so that the launcher does not start at login after the
// page was told that the change failed.
Answer set_launch_at_login(App& app, const Args& a) {
  BRIMVALE_ARG(enabled, a.required<bool>("enabled"));
  shell::Autostart& autostart = app.autostart();
  // Must come before the entry is changed, or there would be nothing to go back to. A failed
  // snapshot does not stop the command; it only leaves put_back unable to restore, which it logs.
  auto before = autostart.snapshot();
  auto changed = enabled ? autostart.enable() : autostart.disable();
  if (!changed) return fail(changed.error());
  // Used on two paths: when the change is refused at once, and from the callback when the write
  // fails. It therefore holds the snapshot by value and only the app's own autostart object by
  // reference.
  auto put_back = [&autostart, before, enabled] {
    auto restored = before ? autostart.restore(*before) : shell::Status(std::unexpected(before.error()));
    if (restored) log::info(root, "settings: launch_at_login={} not saved; the autostart entry is as it was", enabled);
    else log::warn(root, "settings: launch_at_login={} not saved; the autostart entry could not be put back: {}",
                   enabled, restored.error());
  };
  auto r = change_settings([&](LauncherSettings& s) { s.launch_at_login = enabled; });
  if (!r) {
    put_back();
    return fail(r.error());
  }
  settings::when_written([put_back = std::move(put_back), enabled](bool saved) {
    if (saved) log::info(root, "settings: launch_at_login={}", enabled);
    else put_back();
  });
  return ok_null();
}

Answer is_launch_at_login(App& app, const Args&) {
  auto enabled = app.autostart().is_enabled();
  // An entry that cannot be queried counts as off here, whereas get_notification_settings falls
  // back to the stored preference: with true stored, that one answers true and this one false.
  return Json(enabled ? *enabled : false);
}

Answer mute_category(App&, const Args& a) {
  BRIMVALE_ARG(category, a.required<std::string>("category"));
  // Counts bytes, not characters, and exactly 256 still passes.
  if (category.size() > kMaxCategoryBytes) return fail(fmt::format("category too long: over {} bytes", kMaxCategoryBytes));
  bool full = false;
  auto r = change_settings([&](LauncherSettings& s) {
    // Duplicates are tested before the limit, so muting a category already in the list succeeds
    // even when the list is full.
    if (std::ranges::find(s.muted_categories, category) != s.muted_categories.end()) return;
    // With 255 entries one more is added; with 256 the list stays as it is and `full` turns the
    // successful change into an error answer.
    if (s.muted_categories.size() >= kMaxMutedCategories) full = true;
    else s.muted_categories.push_back(category);
  });
  if (!r) return fail(r.error());
  if (full) return fail(fmt::format("too many muted categories: at most {}", kMaxMutedCategories));
  return ok_null();
}

Answer unmute_category(App&, const Args& a) {
  BRIMVALE_ARG(category, a.required<std::string>("category"));
  // A category that is not muted is no error: nothing is erased and the command succeeds.
  auto r = change_settings([&](LauncherSettings& s) { std::erase(s.muted_categories, category); });
  if (!r) return fail(r.error());
  return ok_null();
}

Answer open_logs_folder(App& app, const Args&) {
  auto dir = config::logs_dir();
  std::error_code ec;
  // A folder that already exists sets no error, and missing parents are made too, so the opener is
  // given a folder that is there.
  std::filesystem::create_directories(dir, ec);  // 0777 before the process's umask
  if (ec) return fail(fs::os_error_text(ec));
  auto opened = app.opener().open_folder(dir);
  if (!opened) return fail(opened.error());
  return ok_null();
}

}  // namespace brimvale::cmd
