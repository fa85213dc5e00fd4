// The settings file: the launcher's persisted preferences and small lasting state, read afresh on
// every use and changed only through settings::update (read, change, write, rename, under one
// process-wide lock), alone or in a batch of changes written together (settings/batch.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace brimvale {

enum class Branch { Prod, PublicTest, Test, Dev };

template <>
struct json::EnumNames<Branch> {
  static constexpr std::array<std::string_view, 4> names{"prod", "public_test", "test", "dev"};
};

inline std::string_view branch_name(Branch b) { return json::enum_name(b); }

struct LauncherSettings {
  bool dev_mode_unlocked = false;
  Branch branch = Branch::Prod;
  bool notifications_enabled = true;
  bool launch_at_login = false;
  bool first_run_prompted = false;
  std::int64_t last_seen_push_id = 0;
  std::int64_t last_acked_push_id = 0;
  std::int64_t cleared_push_floor_id = 0;
  bool close_to_tray = true;
  std::vector<std::string> muted_categories;
  std::uint64_t total_playtime_seconds = 0;
  std::optional<std::string> last_played_at;
  std::optional<std::int64_t> active_play_started_at;
  std::optional<std::int64_t> active_play_heartbeat_at;
  std::optional<std::int64_t> pending_chat_peer_id;
  std::optional<std::int64_t> pending_chat_peer_at;
  std::optional<std::string> telemetry_install_id;

  bool operator==(const LauncherSettings&) const = default;
};

template <>
struct json::RecordFields<LauncherSettings> {
  using S = LauncherSettings;
  static constexpr std::string_view name = "struct LauncherSettings";
  static constexpr auto fields = std::make_tuple(
      defaulted("dev_mode_unlocked", &S::dev_mode_unlocked), defaulted("branch", &S::branch),
      defaulted("notifications_enabled", &S::notifications_enabled), defaulted("launch_at_login", &S::launch_at_login),
      defaulted("first_run_prompted", &S::first_run_prompted), defaulted("last_seen_push_id", &S::last_seen_push_id),
      defaulted("last_acked_push_id", &S::last_acked_push_id),
      defaulted("cleared_push_floor_id", &S::cleared_push_floor_id), defaulted("close_to_tray", &S::close_to_tray),
      defaulted("muted_categories", &S::muted_categories),
      defaulted("total_playtime_seconds", &S::total_playtime_seconds), optional("last_played_at", &S::last_played_at),
      optional("active_play_started_at", &S::active_play_started_at),
      optional("active_play_heartbeat_at", &S::active_play_heartbeat_at),
      optional("pending_chat_peer_id", &S::pending_chat_peer_id),
      optional("pending_chat_peer_at", &S::pending_chat_peer_at),
      optional("telemetry_install_id", &S::telemetry_install_id));
};

namespace settings {

struct SettingsError {
  enum class Kind { Io, Json } kind;
  std::string detail;
  // "I/O error: {}" or "invalid settings JSON: {}"
  std::string message() const;
};

std::filesystem::path settings_path();

// A missing file gives the defaults; any other fault is an error. Within a batch (settings/batch.h),
// the batch's record.
std::expected<LauncherSettings, SettingsError> read_checked();

// Never fails: a fault gives the defaults (and a Warn line). Takes no lock.
LauncherSettings read();

// Only settings::update and a batch call this, under the settings lock. The temporary file is
// flushed to disk before it replaces the settings file, so a crash never leaves an empty or
// half-written file.
std::expected<void, SettingsError> write_unlocked(const LauncherSettings& s);

// Read-change-write under the process-wide settings lock. The change always leads to a write,
// also when it alters nothing. Returns the record as written. Within a batch, the change is made
// to the batch's record, which the batch writes later.
std::expected<LauncherSettings, SettingsError> update(const std::function<void(LauncherSettings&)>& change);

// Only for tests (the headless host's switch): every write of the file waits this long before its
// flush, as on a disk busy with a game's install. Zero, the default, waits for nothing.
void slow_writes_for_tests(std::chrono::milliseconds delay);

// The file's text for a record (pretty JSON, 2-space indent, no newline at the end).
std::string to_text(const LauncherSettings& s);

}  // namespace settings
}  // namespace brimvale
