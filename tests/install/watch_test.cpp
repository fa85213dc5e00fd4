// The game watcher's loop with a scripted child and a recorded clock: it asks at once, beats the
// play session after every answer that finds the game running, sleeps its interval between
// questions, and ends with the exit code (-1 when the question itself fails).
#include <gtest/gtest.h>

#include <deque>

#include "launch/watch.h"
#include "settings/settings.h"
#include "temp_home.h"

namespace brimvale {
namespace {

using Answer = std::expected<std::optional<int>, std::error_code>;

struct Script {
  std::deque<Answer> answers;
  int asked = 0;
  Answer next() {
    ++asked;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

TEST(Watch, AsksAtOnceThenEveryIntervalAndBeatsWhileTheGameRuns) {
  const Answer running = std::optional<int>{};
  const Answer failed = std::unexpected(std::make_error_code(std::errc::no_child_process));
  struct Case {
    std::vector<Answer> answers;
    int code;
  };
  const std::vector<Case> cases = {
      {{std::optional<int>(0)}, 0},                       // ended before the first question
      {{running, running, std::optional<int>(3)}, 3},     // two heartbeats, then the exit
      {{running, std::optional<int>(-1)}, -1},            // ended by a signal
      {{running, failed}, -1},                            // the question failed
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    std::int64_t now = 1000;
    playtime::PlaySession session([&] { return now; });
    session.open();
    Script script{{c.answers.begin(), c.answers.end()}};
    std::vector<std::chrono::milliseconds> slept;
    launch::WatchClock clock{std::chrono::milliseconds(30'000), [&](std::chrono::milliseconds d) {
                               slept.push_back(d);
                               now += 30;
                             }};
    EXPECT_EQ(launch::watch_child(42, [&] { return script.next(); }, session, clock), c.code);
    const auto beats = static_cast<std::size_t>(c.answers.size() - 1);
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>(beats, std::chrono::milliseconds(30'000)));
    // The heartbeat follows the clock: the last one is where the game was last seen running.
    EXPECT_EQ(settings::read().active_play_heartbeat_at, 1000 + 30 * static_cast<std::int64_t>(beats > 0 ? beats - 1 : 0));
  }
}

}  // namespace
}  // namespace brimvale
