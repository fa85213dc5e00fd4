// Playtime accounting: the total seconds played over all branches and when the player last played,
// kept in the settings file together with the open play session, so that a crash of the launcher
// loses at most the time since the session's last heartbeat.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "json/record.h"
#include "settings/settings.h"

namespace brimvale {
class App;
}

namespace brimvale::playtime {

struct PlaytimeStats {
  std::uint64_t total_seconds = 0;
  std::optional<std::string> last_played_at;
  bool operator==(const PlaytimeStats&) const = default;
};

inline constexpr std::string_view kPlaytimeUpdatedEvent = "playtime-updated";

// "YYYY-MM-DDTHH:MM:SSZ" for instants in the years 0000 to 9999, none otherwise.
std::optional<std::string> iso_from_unix(std::int64_t seconds);

// Counts the open session as ended at `end` (a clock that went backwards adds nothing; the total
// saturates) and stamps `last_played_at`. Leaves the session fields alone.
void fold(LauncherSettings& s, std::int64_t end);

// Each is one settings::update; the error is the SettingsError message.
std::expected<void, std::string> start_session(std::int64_t now);
std::expected<void, std::string> heartbeat(std::int64_t now);
std::expected<PlaytimeStats, std::string> finish_session(std::int64_t now);
// Closes a session left open by a previous run, counted up to its last heartbeat.
std::expected<void, std::string> recover_stale_session();
// The setup hook's first step: recover_stale_session, its failure logged and otherwise ignored.
void recover_at_startup();
// From a plain settings read (defaults when the file cannot be read).
PlaytimeStats stats();
PlaytimeStats stats_of(const LauncherSettings& s);

// Whole unix seconds now, 0 before 1970.
std::int64_t unix_now();
using UnixClock = std::function<std::int64_t()>;

// The play session of one watched game process, for the launch watcher: each step logs its own
// failure and goes on, and close() always has numbers for the page.
class PlaySession {
 public:
  explicit PlaySession(UnixClock clock = unix_now) : clock_(std::move(clock)) {}
  void open();
  void beat(long pid);
  PlaytimeStats close(long pid);

 private:
  UnixClock clock_;
};

// Sends "playtime-updated" with the stats to the page; a failed emission is ignored.
void emit_playtime_updated(App& app, const PlaytimeStats& stats);

}  // namespace brimvale::playtime

namespace brimvale::json {

template <>
struct RecordFields<playtime::PlaytimeStats> {
  using R = playtime::PlaytimeStats;
  static constexpr std::string_view name = "struct PlaytimeStats";
  static constexpr auto fields =
      std::make_tuple(required("total_seconds", &R::total_seconds), optional("last_played_at", &R::last_played_at));
};

}  // namespace brimvale::json
