// Watching a started game: the process-wide flag that lets one game run at a time, and the
// watcher's loop, which asks at once and then every interval whether the game has ended and keeps
// the play session's heartbeat fresh meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "json/record.h"
#include "playtime/playtime.h"

namespace brimvale::launch {

// True from the start of a launch until the launch failed or the watched game ended.
// Of two launches begun together exactly one gets true.
bool begin_launch();
void end_launch();

struct WatchClock {
  std::chrono::milliseconds interval{30'000};
  std::function<void(std::chrono::milliseconds)> sleep;  // none: the thread really sleeps
};

// One question to the child, without blocking: its exit code once it has ended (-1 for a signal),
// none while it runs, or the failure of the question itself.
using PollChild = std::function<std::expected<std::optional<int>, std::error_code>()>;

// Runs until the child has ended and returns its exit code; a failed question ends the watch with
// -1. Beats `session` after every question that finds the child running.
int watch_child(long pid, const PollChild& poll, playtime::PlaySession& session, const WatchClock& clock);

struct GameExitedEvent {
  std::int32_t exit_code = 0;
};

inline constexpr std::string_view kGameExitedEvent = "game-exited";

}  // namespace brimvale::launch

namespace brimvale::json {

template <>
struct RecordFields<launch::GameExitedEvent> {
  using R = launch::GameExitedEvent;
  static constexpr std::string_view name = "struct GameExitedEvent";
  static constexpr auto fields = std::make_tuple(required("exit_code", &R::exit_code));
};

}  // namespace brimvale::json
