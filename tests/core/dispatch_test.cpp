#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "app/sync_calls.h"
#include "core_fixture.h"
#include "file_size_limit.h"
#include "launcher/tray.h"
#include "log/log.h"

namespace brimvale {
namespace {

using namespace std::chrono_literals;

// A settings change that stands for a slow disk: it holds the settings lock from construction
// until release() (or the end of the scope).
class SlowDisk {
 public:
  SlowDisk() {
    std::promise<void> holding;
    thread_ = std::thread([&] {
      (void)settings::update([&](LauncherSettings&) {
        holding.set_value();
        released_.get_future().wait();
      });
    });
    holding.get_future().wait();
  }
  ~SlowDisk() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    released_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> released_;
  std::thread thread_;
};

// Calls made through the dispatcher one after the other, as the page makes them; the answers are
// recorded in the order they arrive.
class Calls {
 public:
  explicit Calls(App& app) : app_(app) {}
  std::size_t send(std::string_view cmd, std::string_view args = "{}") {
    const std::size_t i = sent_++;
    EXPECT_TRUE(dispatch(app_, cmd, *json::parse(args), [this, i](Answer a) {
      std::lock_guard lock(mu_);
      answers_.emplace_back(i, std::move(a));
      cv_.notify_all();
    })) << cmd;
    return i;
  }
  // Waits for the answer of call `i`; none when it has not come within a minute (a backstop).
  std::optional<Answer> wait(std::size_t i) {
    std::unique_lock lock(mu_);
    std::optional<Answer> found;
    cv_.wait_for(lock, 60s, [&] {
      for (auto& [n, a] : answers_)
        if (n == i) found = a;
      return found.has_value();
    });
    return found;
  }
  bool wait_all() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return answers_.size() == sent_; });
  }
  std::vector<std::size_t> order() {
    std::lock_guard lock(mu_);
    std::vector<std::size_t> out;
    for (auto& [n, a] : answers_) out.push_back(n);
    return out;
  }
  std::size_t answered() {
    std::lock_guard lock(mu_);
    return answers_.size();
  }

 private:
  App& app_;
  std::size_t sent_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::size_t, Answer>> answers_;
};

// Counts the times the settings file is replaced (each write ends with a rename over it), as the
// kernel reports them: the report is queued before the rename returns. Both halves of a rename are
// watched: the kernel merges a report with an identical one still unread before it.
class Replacements {
 public:
  explicit Replacements(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  }
  ~Replacements() { ::close(fd_); }
  int count() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if ((e->mask & IN_MOVED_TO) && e->len && std::string_view(e->name) == "launcher_settings.json") ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    return count_;
  }

 private:
  int fd_ = -1;
  int count_ = 0;
};

// Every write of the settings file waits `delay` before its flush while this lives.
class SlowWrites {
 public:
  explicit SlowWrites(std::chrono::milliseconds delay) { settings::slow_writes_for_tests(delay); }
  ~SlowWrites() { settings::slow_writes_for_tests(0ms); }
};

std::vector<std::size_t> first_n(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// The log also goes to launcher.log in `dir` from now on.
class LogFile {
 public:
  explicit LogFile(std::filesystem::path dir) : dir_(std::move(dir)) { log::init({.console = stdout, .dir = dir_}); }
  std::string text() const { return testing::slurp(dir_ / "launcher.log"); }
  // Whether a line ends with `end` (a line's message is its end).
  bool has_line_ending(std::string_view end) const {
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);)
      if (line.ends_with(end)) return true;
    return false;
  }

 private:
  std::filesystem::path dir_;
};

TEST_F(CoreFixture, NameMatchingIsExactAndLengthBounded) {
  struct Case {
    std::string name;
    bool known;
  };
  const Case cases[] = {
      {"get_branch", true},  {"GET_BRANCH", false},          {"get_branch ", false}, {" get_branch", false},
      {"get_bran", false},   {"set_close_to_tray", true},    {"sevenxx", false},     {std::string(26, 'a'), false},
      {"", false},
  };
  for (auto& c : cases) {
    auto r = call(c.name, "{}");
    if (c.known) {
      EXPECT_TRUE(r.has_value() || r.error().find("not found") == std::string::npos) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), "Command " + c.name + " not found");
    }
  }
}

// The name comes back as sent, up to a bound far past any command's; a longer one is cut.
TEST_F(CoreFixture, AnUnknownNameIsQuotedAsSentUpToABound) {
  EXPECT_EQ(not_found_text("foo"), "Command foo not found");
  const std::string longest(4096, 'n');
  EXPECT_EQ(not_found_text(longest), "Command " + longest + " not found");
  const std::string huge = std::string(300, 'x') + std::string(500'000, 'y');
  const auto r = call(huge, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Command " + std::string(300, 'x') + "\xE2\x80\xA6 not found");
  // Cut at a character, with control characters written as escapes.
  const std::string wide = std::string(299, 'x') + "\xC3\xA9\n" + std::string(5000, 'y');
  EXPECT_EQ(not_found_text(wide), "Command " + std::string(299, 'x') + "\xC3\xA9\xE2\x80\xA6 not found");
  const std::string lines = std::string(10, 'x') + "\n" + std::string(5000, 'x');
  EXPECT_EQ(not_found_text(lines), "Command " + std::string(10, 'x') + "\\n" + std::string(289, 'x') + "\xE2\x80\xA6 not found");
}

TEST_F(CoreFixture, ArgumentErrorsStopTheCallBeforeItsBody) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"set_close_to_tray", "{}",
       "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key enabled"},
      {"set_close_to_tray", R"({"enabled":null})",
       "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a boolean at line 1 column 15"},
      {"set_close_to_tray", R"({"Enabled":false})",
       "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key enabled"},
      {"set_branch", R"({"branch":1})",
       "invalid args `branch` for command `set_branch`: invalid type: an integer, expected a string at line 1 column 11"},
      {"mute_category", "[]",
       "invalid args `category` for command `mute_category`: command mute_category missing required key category"},
      // JavaScript's JSON.parse takes the last of two equal keys, a first-match lookup the first:
      // such a call is refused rather than read differently from how the page meant it.
      {"set_close_to_tray", R"({"enabled":true,"enabled":false})",
       "invalid args `enabled` for command `set_close_to_tray`: duplicate field `enabled` at line 1 column 31"},
      {"set_close_to_tray", R"({"enabled":false,"enabled":false})",
       "invalid args `enabled` for command `set_close_to_tray`: duplicate field `enabled` at line 1 column 32"},
  };
  for (auto& c : cases) {
    auto r = call(c.cmd, c.args);
    ASSERT_FALSE(r.has_value()) << c.cmd << " " << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(home.launcher_dir() / "launcher_settings.json"));
}

TEST_F(CoreFixture, ExtraKeysAreIgnored) {
  auto r = call("set_close_to_tray", R"({"enabled":false,"other":[1,2,3],"other":null})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(settings::read().close_to_tray);
  // An optional argument given twice is refused like a required one.
  auto twice = json::parse(R"({"before":null,"before":5})");
  EXPECT_EQ(Args("chat_history", *twice).optional<std::int64_t>("before").error(),
            "invalid args `before` for command `chat_history`: duplicate field `before` at line 1 column 25");
}

TEST_F(CoreFixture, SyncCommandsAnswerBeforeDispatchReturnsAndAsyncOnesOnTheRuntime) {
  bool answered = false;
  std::thread::id answered_on;
  ASSERT_TRUE(dispatch(app, "set_unread_badge", *json::parse(R"({"count":2})"), [&](Answer) {
    answered = true;
    answered_on = std::this_thread::get_id();
  }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(answered_on, std::this_thread::get_id());

  std::promise<std::thread::id> where;
  ASSERT_TRUE(dispatch(app, "get_branch", *json::parse("{}"), [&](Answer a) {
    EXPECT_EQ(*a, Json("prod"));
    where.set_value(std::this_thread::get_id());
  }));
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

// Every change of the settings file is flushed to the disk, and while an install flushes its new
// tree such a flush can wait for seconds: no synchronous command that changes or reads the
// settings (or the autostart entry) waits for it on the window's thread. They answer in the page's
// order, a read seeing every change made before it.
TEST_F(CoreFixture, SettingsCommandsNeverWaitForTheDiskOnTheWindowThread) {
  const std::pair<const char*, const char*> calls[] = {
      {"take_pending_chat_peer", "{}"},
      {"set_notifications_enabled", R"({"enabled":false})"},
      {"set_close_to_tray", R"({"enabled":false})"},
      {"set_launch_at_login", R"({"enabled":true})"},
      {"is_launch_at_login", "{}"},
      {"mute_category", R"({"category":"duel_request"})"},
      {"mute_category", R"({"category":"guild"})"},
      {"unmute_category", R"({"category":"guild"})"},
      {"ack_push_seen", R"({"id":7})"},
      {"clear_push_notifications", R"({"id":5})"},
      {"focus_main_from_toast", R"({"peerId":42})"},
      {"take_pending_chat_peer", "{}"},
      {"get_notification_settings", "{}"},
      {"get_playtime_stats", "{}"},
  };
  constexpr std::size_t kCalls = std::size(calls);

  SlowDisk slow_disk;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::size_t, Answer>> answers;
  std::vector<std::thread::id> answered_on;
  std::promise<void> dispatched;
  std::thread::id window_thread;
  std::thread window([&] {
    window_thread = std::this_thread::get_id();
    for (std::size_t i = 0; i < kCalls; ++i)
      dispatch(app, calls[i].first, *json::parse(calls[i].second), [&, i](Answer a) {
        std::lock_guard lock(mu);
        answers.emplace_back(i, std::move(a));
        answered_on.push_back(std::this_thread::get_id());
        cv.notify_all();
      });
    dispatched.set_value();
  });
  const bool window_free = dispatched.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  std::size_t answered_while_held;
  {
    std::lock_guard lock(mu);
    answered_while_held = answers.size();
  }
  slow_disk.release();
  window.join();
  EXPECT_TRUE(window_free) << "the window's thread waited for the settings file";
  EXPECT_EQ(answered_while_held, 0u) << "a read was answered before the changes made ahead of it";

  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == kCalls; }));
  for (std::size_t i = 0; i < kCalls; ++i) {
    EXPECT_EQ(answers[i].first, i) << "answered in the page's order";
    ASSERT_TRUE(answers[i].second.has_value()) << calls[i].first << ": " << answers[i].second.error();
    EXPECT_NE(answered_on[i], window_thread) << calls[i].first;
  }
  EXPECT_EQ(*answers[0].second, Json(nullptr));
  EXPECT_EQ(*answers[4].second, Json(true)) << "is_launch_at_login sees the entry written before it";
  EXPECT_EQ(*answers[11].second, Json(42)) << "the peer stored by focus_main_from_toast";
  EXPECT_EQ(answers[12].second->dump(),
            R"({"notifications_enabled":false,"launch_at_login":true,"close_to_tray":false,)"
            R"("muted_categories":["duel_request"],"last_acked_push_id":7,"cleared_push_floor_id":5})");
}

// Answers leave in the order of the turns, whatever order they are ready in and on whatever
// threads: four threads give 200 turns in a scrambled order.
TEST(AnswerOrder, AnswersLeaveInTurnOrder) {
  AnswerOrder order;
  constexpr std::size_t kTurns = 200;
  std::vector<std::uint64_t> turns;
  for (std::size_t i = 0; i < kTurns; ++i) turns.push_back(order.take());
  std::shuffle(turns.begin(), turns.end(), std::mt19937(29));
  std::mutex mu;
  std::vector<std::size_t> given;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < kTurns; i += 4)
        order.give(turns[i], [&, turn = turns[i]] {
          std::lock_guard lock(mu);
          given.push_back(turn);
        });
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(given, first_n(kTurns));

  // The next turn leaves at once, on the giving thread; a later one waits for the turns before it.
  bool now = false;
  order.give(order.take(), [&] { now = true; });
  EXPECT_TRUE(now);
  const auto first = order.take(), second = order.take();
  bool second_given = false;
  order.give(second, [&] { second_given = true; });
  EXPECT_FALSE(second_given);
  order.give(first, [] {});
  EXPECT_TRUE(second_given);
}

TEST(SerialQueue, WhatFollowsTheQueuedTasksRunsAfterThemAndAtOnceWhenThereAreNone) {
  Runtime runtime(PoolLimits{2, 4, 1000ms});
  SerialQueue queue(runtime);
  bool ran_here = false;
  queue.after_queued([&] { ran_here = true; });
  EXPECT_TRUE(ran_here) << "an idle queue hands on at once";

  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::mutex mu;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    ran.push_back(std::move(what));
  };
  queue.post([&, gate] {
    gate.wait();
    note("first");
  });
  queue.post([&] { note("second"); });
  queue.after_queued([&] { note("after"); });
  queue.post([&] { note("third"); });
  EXPECT_FALSE(queue.wait_idle_until(std::chrono::steady_clock::now() + 20ms)) << "the first task still runs";
  open.set_value();
  ASSERT_TRUE(queue.wait_idle_until(std::chrono::steady_clock::now() + 60s));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "after", "third"}));
}

// The page's synchronous calls answer in the order it made them, those that run at once on the
// window's thread (set_active_locale) as those that wait for the disk (mute_category).
TEST_F(CoreFixture, SynchronousCallsAnswerInCallOrderWhateverRunsThem) {
  app.register_active_locale("en");
  Calls calls(app);
  {
    SlowDisk slow_disk;
    for (int i = 0; i < 30; ++i) {
      if (i % 2 == 0) calls.send("mute_category", fmt::format(R"({{"category":"c{}"}})", i));
      else calls.send("set_active_locale", fmt::format(R"({{"lang":"l{}"}})", i));
    }
    EXPECT_EQ(calls.answered(), 0u) << "a call answered before the change made ahead of it";
    EXPECT_EQ(active_locale(app), "l29") << "set_active_locale waits for no disk";
  }
  ASSERT_TRUE(calls.wait_all());
  EXPECT_EQ(calls.order(), first_n(30));
  EXPECT_EQ(settings::read().muted_categories.size(), 15u);
}

// The settings calls that wait together behind a slow write run as one group and have their
// changes written at once, each answered in turn once that write is on the disk. A write that fails
// fails every call whose change it held, and every read made after such a change in the group, with
// the settings error text, and no other.
TEST_F(CoreFixture, SettingsChangesWaitingTogetherAreWrittenTogether) {
  for (const bool write_fails : {false, true}) {
    SCOPED_TRACE(write_fails ? "the write fails" : "the write succeeds");
    testing::TempHome own_home;
    ASSERT_TRUE(settings::update([](LauncherSettings& s) { s.cleared_push_floor_id = 0; }));
    const std::string before = testing::slurp(settings::settings_path());
    Replacements replacements(own_home.launcher_dir());
    Calls calls(app);
    std::vector<std::size_t> changes;
    std::size_t first_read = 0, last_read = 0;
    std::optional<testing::FileSizeLimit> disk_full;
    {
      SlowDisk slow_disk;  // another writer's write, under way
      if (write_fails) disk_full.emplace(16);
      first_read = calls.send("is_launch_at_login");
      for (int id = 1; id <= 40; ++id)
        changes.push_back(calls.send("clear_push_notifications", fmt::format(R"({{"id":{}}})", id)));
      changes.push_back(calls.send("mute_category", R"({"category":"guild"})"));
      changes.push_back(calls.send("set_close_to_tray", R"({"enabled":false})"));
      last_read = calls.send("get_notification_settings");
    }
    ASSERT_TRUE(calls.wait_all());
    disk_full.reset();
    EXPECT_EQ(calls.order(), first_n(calls.order().size()));
    EXPECT_EQ(**calls.wait(first_read), Json(false));
    if (!write_fails) {
      EXPECT_EQ(replacements.count(), 2) << "the other writer's write and one for the 42 changes";
      for (auto i : changes) EXPECT_EQ(**calls.wait(i), Json(nullptr)) << i;
      EXPECT_EQ(calls.wait(last_read)->value().dump(),
                R"({"notifications_enabled":true,"launch_at_login":false,"close_to_tray":false,)"
                R"("muted_categories":["guild"],"last_acked_push_id":40,"cleared_push_floor_id":40})")
          << "a read sees the changes made before it in its group";
      const auto saved = settings::read();
      EXPECT_EQ(std::tie(saved.cleared_push_floor_id, saved.muted_categories, saved.close_to_tray),
                std::make_tuple(std::int64_t{40}, std::vector<std::string>{"guild"}, false));
    } else {
      EXPECT_EQ(replacements.count(), 0);
      changes.push_back(last_read);  // it read what was never saved
      for (auto i : changes) {
        auto a = calls.wait(i);
        ASSERT_FALSE(a->has_value()) << i;
        EXPECT_TRUE(a->error().starts_with("I/O error: ") && a->error().ends_with(" (os error 27)")) << a->error();
      }
      EXPECT_EQ(testing::slurp(settings::settings_path()), before);
    }
  }
}

// The end of the process waits for the page's changes as long as writes go on finishing, however
// long they take together: three writes one after the other, each held back a second, outlast the
// 2 s that the end gives a keychain lane that finishes nothing.
TEST_F(CoreFixture, SettlingWaitsWhileWritesGoOnFinishing) {
  Calls calls(app);
  SlowWrites slow(1s);
  for (std::int64_t id : {1, 2, 3}) {
    calls.send("clear_push_notifications", fmt::format(R"({{"id":{}}})", id));
    app.sync_calls().after(SyncCalls::kSettings, [] {});  // the next change waits for this one's write
  }
  EXPECT_TRUE(app.settle_sync_calls());
  EXPECT_EQ(settings::read().cleared_push_floor_id, 3);
}

// An asynchronous command that reads what a queued settings change writes starts after it; one that
// reads nothing of the kind does not wait for it.
TEST_F(CoreFixture, AnAsynchronousReaderStartsAfterTheSettingsChangesMadeBeforeIt) {
  Calls calls(app);
  SlowDisk slow_disk;
  const auto off = calls.send("set_notifications_enabled", R"({"enabled":false})");
  const auto alert = calls.send("notify_alerts_enabled", R"({"title":"Raid","body":"tonight"})");
  const auto platform = calls.send("get_platform");
  auto answer = calls.wait(platform);
  ASSERT_TRUE(answer && answer->has_value()) << "get_platform waited for the settings file";
  slow_disk.release();
  ASSERT_TRUE(calls.wait_all());
  const auto order = calls.order();
  EXPECT_LT(std::ranges::find(order, off) - order.begin(), std::ranges::find(order, alert) - order.begin());
  EXPECT_EQ(**calls.wait(alert), Json(nullptr));
  std::lock_guard lock(events_mu);
  EXPECT_TRUE(notified.empty()) << "an alert shown after the page turned alerts off: " << notified.front();
}

// The end of the process waits for a settings write under way however long the disk takes, past
// the 2 s that it gives a keychain call that finishes nothing: the lane's own write, slowed, and
// another writer's write that the lane's group waits for, the settings lock held meanwhile.
TEST_F(CoreFixture, SettlingWaitsForAWriteUnderWayPastTheKeychainsBound) {
  const auto slow = App::kKeychainSettleBound + 500ms;  // slowed on purpose, past the bound
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "the lane's own write" : "another writer's write");
    testing::TempHome own_home;
    LogFile log(own_home.path() / "logs");
    std::optional<SlowWrites> slow_writes;
    std::thread other;
    if (own) {
      slow_writes.emplace(std::chrono::duration_cast<std::chrono::milliseconds>(slow));
    } else {
      std::promise<void> holding;
      other = std::thread([&] {
        (void)settings::update([&](LauncherSettings&) {
          holding.set_value();
          std::this_thread::sleep_for(slow);
        });
      });
      holding.get_future().wait();
    }
    Calls calls(app);
    calls.send("set_close_to_tray", R"({"enabled":false})");
    EXPECT_TRUE(app.settle_sync_calls());
    if (other.joinable()) other.join();
    ASSERT_TRUE(calls.wait_all());  // at once, unless the end gave up on the write
    EXPECT_FALSE(settings::read().close_to_tray);
    EXPECT_EQ(log.text().find("exit:"), std::string::npos) << log.text();
  }
}

// A write that does not end does not keep the process: the end gives up on it once it has been
// under way for the backstop (shortened here; a frozen writer holds the settings lock), with a
// warning. The change is written once that write ends.
TEST_F(CoreFixture, SettlingGivesUpOnAFrozenWriteAfterItsBackstop) {
  LogFile log(home.path() / "logs");
  app.timing().settings_write_backstop = 50ms;
  Calls calls(app);
  SlowDisk frozen;
  calls.send("clear_push_notifications", R"({"id":12})");
  EXPECT_FALSE(app.settle_sync_calls());
  EXPECT_TRUE(log.has_line_ending("[brimvale][WARN] exit: a settings write still under way after 50 ms; ending without it"))
      << log.text();
  EXPECT_FALSE(app.sync_calls().settle(20ms, 20ms).settings);
  frozen.release();
  app.timing().settings_write_backstop = 60s;
  EXPECT_TRUE(app.settle_sync_calls());
  EXPECT_EQ(settings::read().cleared_push_floor_id, 12);
}

// What the calls of a group change, and what the calls after a change read, rests on the group's
// record in memory until its write: when that write fails, none of them answers (a read would show
// the page what the file does not hold), no change is logged as saved, the failure is logged, and
// the autostart entry of a launch-at-login change is put back as it was, in the reverse order of the
// changes. The write fails on a folder that stands at the settings file's name from the moment the
// group has read the file.
TEST_F(CoreFixture, NoCallOfAGroupWhoseWriteFailsAnswersWhatWasNotSaved) {
  struct Case {
    const char* name;
    std::optional<std::string> entry;  // the autostart entry before
    std::vector<bool> launch_at_login;
  };
  const std::string hand_made = "[Desktop Entry]\nType=Application\nName=hand-made\nExec=true\n";
  const Case cases[] = {
      {"no entry, turned on", std::nullopt, {true}},
      {"a hand-made entry, turned off", hand_made, {false}},
      {"a hand-made entry, turned on, then off", hand_made, {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome own_home;
    LogFile log(own_home.path() / "logs");
    ASSERT_TRUE(settings::update([](LauncherSettings& s) { s.close_to_tray = true; }));
    const auto entry = own_home.path() / ".config/autostart/com.example.test.desktop";
    if (c.entry) testing::spit(entry, *c.entry);

    Calls calls(app);
    std::promise<void> read_and_changed, go_on;
    std::size_t first_read;
    std::vector<std::size_t> failing;
    {
      SlowDisk slow_disk;  // the calls wait together: one group
      first_read = calls.send("get_notification_settings");
      failing.push_back(calls.send("set_close_to_tray", R"({"enabled":false})"));
      failing.push_back(calls.send("mute_category", R"({"category":"unsaved"})"));
      for (const bool on : c.launch_at_login)
        failing.push_back(calls.send("set_launch_at_login", fmt::format(R"({{"enabled":{}}})", on)));
      app.sync_calls().settings().post(
          [&, go = go_on.get_future().share()] {
            read_and_changed.set_value();
            go.wait();
          },
          [](std::optional<std::string>) {});
      for (const char* read : {"get_notification_settings", "is_launch_at_login", "get_playtime_stats"})
        failing.push_back(calls.send(read));
    }
    read_and_changed.get_future().wait();
    std::filesystem::remove(settings::settings_path());
    std::filesystem::create_directory(settings::settings_path());
    go_on.set_value();

    ASSERT_TRUE(calls.wait_all());
    EXPECT_EQ(calls.order(), first_n(failing.size() + 1));
    const auto before = calls.wait(first_read);
    ASSERT_TRUE(before->has_value()) << before->error();
    EXPECT_EQ(std::tie((**before)["close_to_tray"], (**before)["muted_categories"]),
              std::make_tuple(Json(true), Json::array())) << "read before any change: the file's values";
    const auto first_failure = calls.wait(failing.front());
    ASSERT_FALSE(first_failure->has_value());
    EXPECT_TRUE(first_failure->error().starts_with("I/O error: ")) << first_failure->error();
    for (auto i : failing) {
      const auto a = calls.wait(i);
      ASSERT_FALSE(a->has_value()) << i << ": " << a->value().dump();
      EXPECT_EQ(a->error(), first_failure->error()) << i;
    }

    if (c.entry) EXPECT_EQ(testing::slurp(entry), *c.entry);
    else EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(log.has_line_ending("settings: close_to_tray=false"));
    EXPECT_FALSE(log.has_line_ending("settings: launch_at_login=true"));
    EXPECT_FALSE(log.has_line_ending("settings: launch_at_login=false"));
    EXPECT_NE(log.text().find("[brimvale::settings][WARN] settings: changes not saved (" + first_failure->error() +
                              fmt::format("); {} of {} calls answered with this error", failing.size() + 1,
                                          failing.size() + 2)),
              std::string::npos)
        << log.text();
  }
}

// Closing a window reads close_to_tray: a change the page sent before the close, still on its way
// to the disk, decides it.
TEST_F(CoreFixture, AWindowClosedWhileAChangeOfCloseToTrayIsQueuedFollowsTheChange) {
  struct Case {
    bool stored;
    bool sent;
    bool stays;  // hidden; else closed
  };
  for (const Case c : {Case{true, false, false}, Case{false, true, true}, Case{true, true, true}}) {
    SCOPED_TRACE(fmt::format("stored {} sent {}", c.stored, c.sent));
    ASSERT_TRUE(settings::update([&](LauncherSettings& s) { s.close_to_tray = c.stored; }));
    headless::Windows shown;
    App one{shell::Platform{&shown, &events, &autostart, &dialogs, &notifier, &opener, &lifecycle}, {"brimvale-launcher"}};
    shown.request("main", shell::WindowRequest::Show);
    Calls calls(one);
    SlowDisk slow_disk;
    calls.send("set_close_to_tray", fmt::format(R"({{"enabled":{}}})", c.sent));
    shell::WindowEvent close{shell::WindowEvent::Kind::CloseRequested, "main"};
    on_window_event(one, close);
    EXPECT_TRUE(close.close_prevented);
    EXPECT_TRUE(shown.state("main") && shown.state("main")->visible) << "decided before the change was written";
    slow_disk.release();
    ASSERT_TRUE(one.settle_sync_calls());
    EXPECT_EQ(shown.exists("main"), c.stays);
    if (c.stays) {
      EXPECT_FALSE(shown.state("main")->visible);
    }
  }
}

}  // namespace
}  // namespace brimvale
