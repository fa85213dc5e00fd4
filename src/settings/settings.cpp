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

// The file is a few hundred bytes; the commands bound what it holds (256 muted categories of at most
// 256 bytes each come to well under half of this even with every byte escaped). A larger file is
// not one the launcher wrote, and is refused before it is read rather than read whole at every use.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

SettingsError io_error(std::string detail) { return SettingsError{SettingsError::Kind::Io, std::move(detail)}; }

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
  // Only a regular file is opened: a FIFO or a device at the name would hold every reader (and the
  // settings lock with it) until something wrote to it.
  auto file = fs::read_regular_file(path, kMaxFileBytes);
  if (!file) return std::unexpected(io_error(fs::describe(file.error(), path.filename().string(), kMaxFileBytes)));
  if (file->missing) {
    log::info(log::target::settings, "settings::read: no file at {} (fresh)", path.string());
    return LauncherSettings{};
  }
  if (!json::valid_utf8(file->content))
    return std::unexpected(io_error("stream did not contain valid UTF-8"));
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
  if (ec) return std::unexpected(io_error(fs::os_error_text(ec)));
  auto name = path.filename().empty() ? std::string("launcher_settings") : path.filename().string();
  // The stem of this write's own temporary file (fs::replace_file adds a suffix unique to it).
  auto tmp = path.parent_path() / (name + ".tmp");
  const auto text = to_text(s);
  // Never a file that the next read would refuse.
  if (text.size() > kMaxFileBytes)
    return std::unexpected(io_error(name + " would be larger than " + std::to_string(kMaxFileBytes) + " bytes"));
  if (const auto delay = g_write_delay_ms.load(); delay > 0) {
    log::info(log::target::settings, "settings::write: slowed by {} ms for a test", delay);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  auto w = fs::replace_file(path, tmp, text);
  if (!w) return std::unexpected(io_error(w.error()));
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
