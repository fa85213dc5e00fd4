// The page's commands for the launcher's own update: whether a newer launcher is offered, and
// applying it (download with progress, signature check, install, restart).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "json/record.h"

namespace brimvale::update {

struct LauncherUpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> date;
};

struct LauncherUpdateProgress {
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
};

inline constexpr std::string_view kLauncherUpdateProgressEvent = "launcher-update-progress";

// An RFC 3339 date-time as the page shows a release date: "2025-03-01 9:05:00.0 +00:00:00" (the
// hour without a leading zero, the fraction without trailing zeros but at least one digit, the
// offset as written). None for a text that is not such a date-time.
std::optional<std::string> release_date_text(std::string_view rfc3339);

}  // namespace brimvale::update

namespace brimvale::json {

template <>
struct RecordFields<update::LauncherUpdateInfo> {
  using R = update::LauncherUpdateInfo;
  static constexpr std::string_view name = "struct LauncherUpdateInfo";
  static constexpr auto fields = std::make_tuple(required("version", &R::version),
                                                 required("current_version", &R::current_version),
                                                 required("notes", &R::notes), optional("date", &R::date));
};

template <>
struct RecordFields<update::LauncherUpdateProgress> {
  using R = update::LauncherUpdateProgress;
  static constexpr std::string_view name = "struct LauncherUpdateProgress";
  static constexpr auto fields =
      std::make_tuple(required("bytes_downloaded", &R::bytes_downloaded), required("total_bytes", &R::total_bytes));
};

}  // namespace brimvale::json

namespace brimvale::cmd {

// Asynchronous. A `LauncherUpdateInfo`, or null while the running launcher is current.
Answer check_launcher_update(App&, const Args&);
// Asynchronous. Never answers on success: the process restarts into the new launcher.
Answer apply_launcher_update(App&, const Args&);

}  // namespace brimvale::cmd
