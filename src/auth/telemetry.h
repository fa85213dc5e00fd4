// Launcher telemetry: one request per allowed event to the news service, carrying the install id,
// this run's id and event number, the branch, the signed-in player, the version and the platform.
// Nothing is sent on public_test; nothing is retried or kept for later. Blocking; run on a worker.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace brimvale {
class App;
}

namespace brimvale::auth {

inline constexpr std::array<std::string_view, 5> kTelemetryEvents = {"open", "sign_in", "chat_open", "play_click",
                                                                      "update_success"};

// Sends one event; the error is the HTTP client's text, a settings error, or the refusal of a name
// outside kTelemetryEvents.
std::expected<void, std::string> send_launcher_telemetry(App& app, std::string_view event_name);

// The installation's id (32 lower-case hex characters), created and stored in the settings on
// first use.
std::expected<std::string, std::string> telemetry_install_id();

}  // namespace brimvale::auth
