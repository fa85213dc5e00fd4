// Watching a started game: the process-wide flag that lets one game run at a time, and the
// watcher's loop, which waits for the game to end and keeps the play session's heartbeat fresh
// meanwhile, once an interval.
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

// One wait on the child, returning once it has ended or `timeout` has passed: its exit code once
// it has ended (-1 for a signal), none while it runs, or the failure of the wait itself.
using WaitChild = std::function<std::expected<std::optional<int>, std::error_code>(std::chrono::milliseconds timeout)>;

// Runs until the child has ended and returns its exit code; a failed wait ends the watch with -1.
// Asks at once, then waits up to `interval` at a time, so the end is seen when it happens; beats
// `session` each time the child is found running: right after the start, then once an interval.
int watch_child(long pid, const WaitChild& wait, playtime::PlaySession& session, std::chrono::milliseconds interval);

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
