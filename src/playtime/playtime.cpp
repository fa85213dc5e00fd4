/*
 * Keeps the total playing time in the settings, beside the start and last heartbeat of a session
 * still open. Opening a session sets both times, beats move the heartbeat forward, and closing
 * adds the session's length to the total and clears them. Because the open session is stored, one
 * that was never closed can still be counted up to its last heartbeat, at start-up or when the
 * next session opens.
 */
#include "playtime/playtime.h"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <limits>

#include "app/app.h"
#include "log/log.h"

namespace brimvale::playtime {

namespace {

constexpr std::int64_t kFirstSecondOfYear0 = -62'167'219'200;    // 0000-01-01T00:00:00Z
constexpr std::int64_t kLastSecondOfYear9999 = 253'402'300'799;  // 9999-12-31T23:59:59Z

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so that a leap day comes last in its year; 1970-01-01 becomes day
  // 719468.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For 1970-01-01 doy is 306, so mp is 10, d is 1 and m is 1; the
  // year then gains one, as January and February belong to the March-based year before.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::expected<LauncherSettings, std::string> change(const std::function<void(LauncherSettings&)>& f) {
  auto r = settings::update(f);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

void close_session(LauncherSettings& s) {
  s.active_play_started_at.reset();
  s.active_play_heartbeat_at.reset();
}

}  // namespace

std::optional<std::string> iso_from_unix(std::int64_t t) {
  if (t < kFirstSecondOfYear0 || t > kLastSecondOfYear9999) return std::nullopt;
  // Rounds down for times before 1970 too: t = -1 gives day -1 and second 86399, which is
  // 1969-12-31T23:59:59Z.
  const std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  const std::int64_t secs = t - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
}

// Leaves the session's two times as they are: the caller must clear or replace them in the same
// update, or the same stretch would be counted again.
void fold(LauncherSettings& s, std::int64_t end) {
  if (!s.active_play_started_at) return;
  // If the clock was set back, a start at 1000 and an end at 940 count as 0; -60 cast to unsigned
  // would be a huge length.
  const std::int64_t length = std::max<std::int64_t>(0, saturating_sub(end, *s.active_play_started_at));
  std::uint64_t total;
  if (__builtin_add_overflow(s.total_playtime_seconds, static_cast<std::uint64_t>(length), &total))
    total = std::numeric_limits<std::uint64_t>::max();
  s.total_playtime_seconds = total;
  // An end outside the years 0 to 9999 leaves no last-played time.
  s.last_played_at = iso_from_unix(end);
}

std::expected<void, std::string> start_session(std::int64_t now) {
  auto r = change([now](LauncherSettings& s) {
    // A session left open is counted up to its last heartbeat, not to now, since nothing shows
    // play after that. This has to come before the two times are overwritten.
    if (s.active_play_started_at && s.active_play_heartbeat_at) fold(s, *s.active_play_heartbeat_at);
    s.active_play_started_at = now;
    s.active_play_heartbeat_at = now;
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> heartbeat(std::int64_t now) {
  auto r = change([now](LauncherSettings& s) {
    // A beat that comes after the session was closed must not leave a heartbeat without a start.
    if (!s.active_play_started_at) return;
    // The heartbeat does not move back: after 1060, a beat at 1050 leaves 1060.
    s.active_play_heartbeat_at = std::max(s.active_play_heartbeat_at.value_or(now), now);
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<PlaytimeStats, std::string> finish_session(std::int64_t now) {
  auto r = change([now](LauncherSettings& s) {
    fold(s, now);
    close_session(s);
  });
  if (!r) return std::unexpected(r.error());
  return stats_of(*r);
}

std::expected<void, std::string> recover_stale_session() {
  // Most starts find the file with no session left open: they leave it alone, since a write waits
  // for the disk and start-up would wait with it. A first start still writes the file.
  std::error_code ec;
  if (std::filesystem::exists(settings::settings_path(), ec)) {
    auto now = settings::read_checked();
    if (!now) return std::unexpected(now.error().message());
    // A start or heartbeat standing alone still goes on to the update, which clears it without
    // counting anything.
    if (!now->active_play_started_at && !now->active_play_heartbeat_at) return {};
  }
  auto r = change([](LauncherSettings& s) {
    if (s.active_play_started_at && s.active_play_heartbeat_at) fold(s, *s.active_play_heartbeat_at);
    close_session(s);
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

void recover_at_startup() {
  if (auto r = recover_stale_session(); !r)
    log::warn(log::target::root, "setup: failed to recover stale playtime session: {}", r.error());
}

PlaytimeStats stats_of(const LauncherSettings& s) { return {s.total_playtime_seconds, s.last_played_at}; }

PlaytimeStats stats() { return stats_of(settings::read()); }

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void PlaySession::open() {
  if (auto r = start_session(clock_()); !r) log::warn(log::target::root, "playtime: failed to start tracking: {}", r.error());
}

void PlaySession::beat(long pid) {
  if (auto r = heartbeat(clock_()); !r) log::warn(log::target::root, "playtime: heartbeat failed for pid={}: {}", pid, r.error());
}

PlaytimeStats PlaySession::close(long pid) {
  auto r = finish_session(clock_());
  if (r) return *r;
  log::warn(log::target::root, "playtime: failed to finalize pid={}: {}", pid, r.error());
  // The caller still gets totals, read afresh from the settings.
  return stats();
}

void emit_playtime_updated(App& app, const PlaytimeStats& s) {
  try {
    app.emit(kPlaytimeUpdatedEvent, json::to_json(s));
  } catch (...) {  // the page simply misses one update
  }
}

}  // namespace brimvale::playtime
