#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

#include "core_fixture.h"

namespace brimvale {
namespace {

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

  // A change that stands for a slow disk: it holds the settings lock until released.
  std::promise<void> holding, release;
  std::thread slow_disk([&] {
    (void)settings::update([&](LauncherSettings&) {
      holding.set_value();
      release.get_future().wait();
    });
  });
  holding.get_future().wait();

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
  release.set_value();
  slow_disk.join();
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

}  // namespace
}  // namespace brimvale
