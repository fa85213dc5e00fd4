#include <future>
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
  ASSERT_TRUE(dispatch(app, "is_launch_at_login", *json::parse("{}"), [&](Answer) {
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

}  // namespace
}  // namespace brimvale
