/*
 * Answers the page's two commands about the launcher's own release and formats a release date for
 * display. Each command builds its own updater from the app and asks it for a release, so applying
 * does not depend on an earlier check. A check turns the result into a record or null; applying
 * downloads and installs the release with progress events, then sends telemetry, settles pending
 * calls and restarts, in that order. Errors from the updater come back as failed answers carrying
 * its text.
 */
#include "update/launcher_update.h"

#include <cstdlib>
#include <fmt/format.h>

#include "app/app.h"
#include "auth/telemetry.h"
#include "config/datetime.h"
#include "log/log.h"

namespace brimvale::update {

// Fields are printed as parsed, with no conversion between time zones:
// 2025-03-01T09:05:00.250-05:30 becomes "2025-03-01 9:05:00.25 -05:30:00".
std::optional<std::string> release_date_text(std::string_view rfc3339) {
  const auto d = config::parse_rfc3339(rfc3339);
  if (!d) return std::nullopt;
  std::string fraction = d->fraction;
  // For an empty or all-zero fraction the search gives npos, and npos + 1 wraps to 0, so
  // everything is erased and the next line puts one zero back.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  if (fraction.empty()) fraction.push_back('0');
  // The sign is printed separately, so the split works on the absolute value; -330 would otherwise
  // give -5 and -30.
  const int offset = std::abs(d->offset_minutes);
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", d->year, d->month, d->day, d->hour,
                     d->minute, d->second, fraction, d->offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

}  // namespace brimvale::update

namespace brimvale::cmd {

namespace {

using log::target::root;

std::expected<std::unique_ptr<shell::Updater>, std::string> create_updater(App& app) {
  auto* self_updater = app.self_updater();
  if (!self_updater) return std::unexpected(std::string("this launcher cannot update itself"));
  return self_updater->create();
}

// The install has succeeded and the restart follows: telemetry hears of it first, and its failure
// never stops the restart.
void report_update_success(App& app) {
  if (auto sent = auth::send_launcher_telemetry(app, "update_success"); !sent)
    log::warn(root, "launcher telemetry: update_success failed: {}", sent.error());
}

}  // namespace

Answer check_launcher_update(App& app, const Args&) {
  log::info(root, "check_launcher_update: invoked");
  auto updater = create_updater(app);
  if (!updater) return fail(updater.error());
  auto release = (*updater)->check();
  if (!release) {
    log::warn(root, "check_launcher_update: {}", release.error());
    return fail(release.error());
  }
  // The outer layer holds a failed check, the inner one is empty when no newer release is offered.
  if (!*release) {
    log::info(root, "check_launcher_update: launcher is current");
    return Json(nullptr);
  }
  const auto& r = **release;
  log::info(root, "check_launcher_update: new launcher available current={} next={}", r.current_version, r.version);
  return json::to_json(update::LauncherUpdateInfo{r.version, r.current_version, r.notes.value_or(""),
                                                  r.date ? update::release_date_text(*r.date) : std::nullopt});
}

Answer apply_launcher_update(App& app, const Args&) {
  log::info(root, "apply_launcher_update: invoked");
  auto updater = create_updater(app);
  if (!updater) return fail(updater.error());
  // Asked again: what an earlier check said may no longer hold.
  auto release = (*updater)->check();
  if (!release) return fail(release.error());
  if (!*release) return fail("no update available");
  const auto& r = **release;
  log::info(root, "apply_launcher_update: downloading current={} next={}", r.current_version, r.version);

  std::uint64_t received = 0;
  auto installed = (*updater)->download_and_install(
      r,
      [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        // The callback receives the size of one chunk, so the running sum is kept here; an unknown
        // total is sent as 0.
        received += chunk;
        try {
          app.emit(update::kLauncherUpdateProgressEvent,
                   json::to_json(update::LauncherUpdateProgress{received, total.value_or(0)}));
        } catch (...) {  // the page misses one report
        }
      },
      [] { log::info(root, "apply_launcher_update: download finished, installing"); });
  if (!installed) {
    log::warn(root, "apply_launcher_update: install failed: {}", installed.error());
    return fail(installed.error());
  }
  log::info(root, "apply_launcher_update: install complete, restarting");
  report_update_success(app);
  app.settle_sync_calls();  // the page's last changes are written before the image is replaced
  // Coming back from restart() means this process is still running, so its text is answered as a
  // failure although the install succeeded.
  auto why = (*updater)->restart();
  log::warn(root, "apply_launcher_update: {}", why);
  return fail(std::move(why));
}

}  // namespace brimvale::cmd
