#include "settings/settings.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "config/paths.h"
#include "fs/atomic_file.h"
#include "fs/os_error.h"
#include "log/log.h"
#include "settings/batch.h"
#include "settings/file.h"

namespace brimvale::settings {

namespace {

std::atomic<std::int64_t> g_write_delay_ms{0};

}  // namespace

std::mutex& file::write_lock() {
  static auto* m = new std::mutex;  // SETTINGS_WRITE_LOCK
  return *m;
}

void slow_writes_for_tests(std::chrono::milliseconds delay) { g_write_delay_ms.store(delay.count()); }

std::string SettingsError::message() const {
  return (kind == Kind::Io ? "I/O error: " : "invalid settings JSON: ") + detail;
}

std::filesystem::path settings_path() { return config::launcher_dir() / "launcher_settings.json"; }

std::string to_text(const LauncherSettings& s) { return json::write_pretty(s); }

std::expected<LauncherSettings, SettingsError> read_checked() {
  if (Batch* batch = Batch::current()) return batch->read();
  return file::read();
}

std::expected<LauncherSettings, SettingsError> file::read() {
  auto path = settings_path();
  auto file = fs::read_file(path);
  if (!file) return std::unexpected(SettingsError{SettingsError::Kind::Io, file.error()});
  if (file->missing) {
    log::info(log::target::settings, "settings::read: no file at {} (fresh)", path.string());
    return LauncherSettings{};
  }
  if (!json::valid_utf8(file->content))
    return std::unexpected(SettingsError{SettingsError::Kind::Io, "stream did not contain valid UTF-8"});
  auto rec = json::read<LauncherSettings>(file->content);
  if (!rec) return std::unexpected(SettingsError{SettingsError::Kind::Json, rec.error()});
  return *rec;
}

LauncherSettings read() {
  auto r = read_checked();
  if (r) return *r;
  log::warn(log::target::settings, "settings::read: {} ({}); falling back to defaults", settings_path().string(),
            r.error().message());
  return {};
}

std::expected<void, SettingsError> write_unlocked(const LauncherSettings& s) {
  auto path = settings_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(SettingsError{SettingsError::Kind::Io, fs::os_error_text(ec)});
  auto name = path.filename().empty() ? std::string("launcher_settings") : path.filename().string();
  // The stem of this write's own temporary file (fs::replace_file adds a suffix unique to it).
  auto tmp = path.parent_path() / (name + ".tmp");
  if (const auto delay = g_write_delay_ms.load(); delay > 0) {
    log::info(log::target::settings, "settings::write: slowed by {} ms for a test", delay);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  auto w = fs::replace_file(path, tmp, to_text(s));
  if (!w) return std::unexpected(SettingsError{SettingsError::Kind::Io, w.error()});
  log::info(log::target::settings, "settings::write: dev_mode_unlocked={} branch={} → {}", s.dev_mode_unlocked,
            branch_name(s.branch), path.string());
  return {};
}

std::expected<LauncherSettings, SettingsError> update(const std::function<void(LauncherSettings&)>& change) {
  if (Batch* batch = Batch::current()) return batch->change(change);
  std::lock_guard lock(file::write_lock());
  auto s = file::read();
  if (!s) return std::unexpected(s.error());
  change(*s);
  if (auto w = write_unlocked(*s); !w) return std::unexpected(w.error());
  return *s;
}

}  // namespace brimvale::settings
