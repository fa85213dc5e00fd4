/*
 * Posts one launcher event to the news service. The name is checked first, then the branch; after
 * that the player and install id are looked up, and the request goes out with a number from a
 * process-wide counter. The install id persists in the settings, while the run id lives as long as
 * the process; both are shortened SHA-256 digests.
 */
#include "auth/telemetry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/app.h"
#include "app/branch.h"
#include "auth/sessions.h"
#include "auth/texts.h"
#include "config/config.h"
#include "net/http.h"
#include "settings/settings.h"

namespace brimvale::auth {

namespace {

using namespace std::chrono_literals;

constexpr auto kTelemetryTimeLimit = 4s;

// Numbers the run's events (and install-id candidates) from 1.
std::atomic<std::uint64_t> g_event_counter{1};

std::int64_t unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(ms, 0);
}

// 32 hex digits keep the first 128 bits of the digest.
std::string short_digest(const std::string& text) { return config::sha256_hex(text).substr(0, 32); }

// This run's id, made once from the install id, the time and the process id.
const std::string& run_id(const std::string& install_id) {
  // install_id matters in the first call alone; later calls return the same id whatever they pass,
  // and concurrent first calls wait for the one that makes it.
  static std::once_flag once;
  static std::string id;
  std::call_once(once, [&] { id = short_digest(fmt::format("{}:{}:{}", install_id, unix_millis(), getpid())); });
  return id;
}

}  // namespace

std::expected<std::string, std::string> telemetry_install_id() {
  if (auto stored = settings::read().telemetry_install_id; stored && !stored->empty()) return *stored;
  const std::string candidate =
      short_digest(fmt::format("{}:{}:{}", unix_millis(), getpid(), g_event_counter.fetch_add(1)));
  // Only an empty slot is filled, so when two events race the first id stored wins for both.
  auto updated = settings::update([&](LauncherSettings& s) {
    if (!s.telemetry_install_id || s.telemetry_install_id->empty()) s.telemetry_install_id = candidate;
  });
  if (!updated) return std::unexpected(updated.error().message());
  if (!updated->telemetry_install_id || updated->telemetry_install_id->empty())
    return std::unexpected(std::string(texts::kInstallIdNotPersisted));
  // The stored value is returned, not the candidate, because another event may have filled the
  // slot first.
  return *updated->telemetry_install_id;
}

std::expected<void, std::string> send_launcher_telemetry(App& app, std::string_view event_name) {
  if (std::ranges::find(kTelemetryEvents, event_name) == kTelemetryEvents.end())
    return std::unexpected(std::string(texts::kUnsupportedEvent));
  const Branch branch = effective_branch(settings::read());
  // Counts as success, and comes before the keychain and install-id steps, so a public_test event
  // creates no install id.
  if (branch == Branch::PublicTest) return {};
  const auto session = current_session(app.secrets(), branch);
  auto install_id = telemetry_install_id();
  if (!install_id) return std::unexpected(install_id.error());
  const std::string& session_id = run_id(*install_id);
  // Event numbers can skip: when the run's first event has just created the install id, the
  // candidate took 1 and this event gets 2.
  const std::uint64_t number = g_event_counter.fetch_add(1);

  const std::string url = config::without_trailing_slashes(config::news_api_base()) + "/api/launcher-telemetry";
  // Keys in alphabetical order, which is also the order the service documents.
  nlohmann::json body = {
      {"app_version", App::version()},
      {"branch", branch_name(branch)},
      {"event_name", event_name},
      {"event_uid", fmt::format("launcher:{}:{}", session_id, number)},
      {"install_id", *install_id},
      {"occurred_at_ms", unix_millis()},
      {"platform", config::platform_name},
      {"player_id", session ? nlohmann::json(session->player_id) : nlohmann::json(nullptr)},
      {"session_id", session_id},
  };
  auto status = net::fetch_status(net::post(url, kTelemetryTimeLimit).json_body(body));
  if (!status) return std::unexpected(status.error().message());
  // A final status outside 400 to 599 counts as delivered; a 304, for example, is no error.
  if (*status >= 400 && *status <= 599) return std::unexpected(net::status_error_text(*status, url));
  return {};
}

}  // namespace brimvale::auth
