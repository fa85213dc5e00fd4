// The game watcher's loop with a scripted child and a recorded clock: it asks at once, beats the
// play session after every answer that finds the game running, waits up to its interval between
// questions, and ends with the exit code (-1 when the wait itself fails). Then the wait on a real
// child: its end is seen when it happens, not when the wait's time is up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <deque>

#include "launch/watch.h"
#include "settings/settings.h"
#include "shell/linux/process.h"
#include "temp_home.h"

namespace brimvale {
namespace {

using Answer = std::expected<std::optional<int>, std::error_code>;
using std::chrono::milliseconds;

struct Script {
  std::deque<Answer> answers;
  Answer next() {
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

TEST(Watch, AsksAtOnceThenWaitsAnIntervalAtATimeAndBeatsWhileTheGameRuns) {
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
      {{running, failed}, -1},                            // the wait failed
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    std::int64_t now = 1000;
    playtime::PlaySession session([&] { return now; });
    session.open();
    Script script{{c.answers.begin(), c.answers.end()}};
    std::vector<milliseconds> waited;
    const launch::WaitChild wait = [&](milliseconds timeout) {
      waited.push_back(timeout);
      if (timeout > milliseconds::zero()) now += 30;  // the game ran on for the whole wait
      return script.next();
    };
    EXPECT_EQ(launch::watch_child(42, wait, session, milliseconds(30'000)), c.code);
    // The first question does not wait; every later one waits up to the interval.
    std::vector<milliseconds> expected(c.answers.size(), milliseconds(30'000));
    expected.front() = milliseconds::zero();
    EXPECT_EQ(waited, expected);
    // The heartbeat follows the clock: the last one is where the game was last seen running.
    const auto beats = static_cast<std::int64_t>(c.answers.size() - 1);
    EXPECT_EQ(settings::read().active_play_heartbeat_at, 1000 + 30 * (beats > 0 ? beats - 1 : 0));
  }
}

// Far longer than a busy machine needs to see a child end: a wait that returned only when its time
// was up would take all of it.
constexpr auto kWait = std::chrono::seconds(120);

TEST(Watch, ARealChildsEndIsSeenWhenItHappens) {
  struct Case {
    const char* script;
    bool kill;  // ended by us with SIGTERM while the wait runs; else when the test closes its gate
    int code;
  };
  const Case cases[] = {
      {"read line <\"$1\"; exit 3", false, 3},
      {"exec sleep 300", true, -1},
  };
  testing::TempHome home;
  const auto gate_path = home.path() / "gate";
  ASSERT_EQ(mkfifo(gate_path.c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The game reads the gate until the test closes it. Opened for reading and writing, so that
    // neither end waits for the other to open.
    const int gate = open(gate_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    auto child = shell::spawn({{"sh", "-c", c.script, "sh", gate_path.string()}, true, std::nullopt});
    ASSERT_TRUE(child.has_value());
    // A wait shorter than the game: none, after about that time.
    auto early = child->wait_for(milliseconds(50));
    ASSERT_TRUE(early.has_value());
    EXPECT_FALSE(early->has_value());
    if (c.kill) ::kill(child->pid(), SIGTERM);
    close(gate);
    const auto start = std::chrono::steady_clock::now();
    auto ended = child->wait_for(kWait);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWait / 2);
    ASSERT_TRUE(ended.has_value());
    ASSERT_TRUE(ended->has_value());
    EXPECT_EQ((*ended)->exit_code(), c.code);
    // Once collected the child is gone: a further wait fails at once instead of waiting.
    EXPECT_FALSE(child->wait_for(kWait).has_value());
  }
}

}  // namespace
}  // namespace brimvale
