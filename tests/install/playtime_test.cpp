// Playtime totals and the open play session in the settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core_fixture.h"
#include "playtime/playtime.h"

namespace brimvale::playtime {
namespace {

using brimvale::testing::spit;

// A failed ASSERT leaves only this helper; the calling test runs on with the failure recorded.
void seed(std::function<void(LauncherSettings&)> f) { ASSERT_TRUE(settings::update(std::move(f)).has_value()); }

// Texts exist for the years 0000 to 9999; one second beyond either end gives none. Negative times
// count back from 1970.
TEST(Playtime, TimeTexts) {
  const std::pair<std::int64_t, std::optional<std::string>> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1600, "1970-01-01T00:26:40Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, std::nullopt},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (auto& [t, text] : cases) EXPECT_EQ(iso_from_unix(t), text) << t;
}

TEST(Playtime, RecoveryCountsUpToTheLastHeartbeat) {
  brimvale::testing::TempHome home;
  // The session counts from its start to its last heartbeat: 1600 - 1000 = 600, and with the 5
  // already stored that makes 605. The heartbeat also becomes the last played time.
  seed([](LauncherSettings& s) {
    s.total_playtime_seconds = 5;
    s.active_play_started_at = 1000;
    s.active_play_heartbeat_at = 1600;
    s.branch = Branch::PublicTest;
  });
  ASSERT_TRUE(recover_stale_session().has_value());
  auto s = settings::read();
  EXPECT_EQ(s.total_playtime_seconds, 605u);
  EXPECT_EQ(s.last_played_at, "1970-01-01T00:26:40Z");
  EXPECT_FALSE(s.active_play_started_at || s.active_play_heartbeat_at);
  EXPECT_EQ(s.branch, Branch::PublicTest) << "other settings untouched";

  // Without a heartbeat nothing tells how long the session ran, so it is closed with no time added
  // and the last played time stays.
  seed([](LauncherSettings& s) { s.active_play_started_at = 2000; });  // no heartbeat
  ASSERT_TRUE(recover_stale_session().has_value());
  s = settings::read();
  EXPECT_EQ(s.total_playtime_seconds, 605u);
  EXPECT_EQ(s.last_played_at, "1970-01-01T00:26:40Z");
  EXPECT_FALSE(s.active_play_started_at.has_value());
}

TEST(Playtime, RecoveryWithNothingOpenLeavesTheFileAlone) {
  brimvale::testing::TempHome home;
  seed([](LauncherSettings& s) { s.total_playtime_seconds = 7; });
  // Settings are replaced by renaming a new file over them: an untouched file keeps its inode.
  struct stat st_before{}, st_after{};
  ASSERT_EQ(::stat(settings::settings_path().c_str(), &st_before), 0);
  ASSERT_TRUE(recover_stale_session().has_value());
  ASSERT_EQ(::stat(settings::settings_path().c_str(), &st_after), 0);
  EXPECT_EQ(st_before.st_ino, st_after.st_ino) << "the settings file was written again";
  EXPECT_EQ(settings::read().total_playtime_seconds, 7u);

  // With no file at all, recovery writes one even though no session is open, so leaving the file
  // alone applies to an existing file.
  std::filesystem::remove(settings::settings_path());
  ASSERT_TRUE(recover_stale_session().has_value());
  EXPECT_TRUE(std::filesystem::exists(settings::settings_path())) << "a first start writes the file";
}

TEST(Playtime, SessionLifecycleWithAnInjectedClock) {
  brimvale::testing::TempHome home;
  std::int64_t now = 10'000;
  // The clock captures now by reference, so the test moves time by changing the variable between
  // calls.
  PlaySession session([&] { return now; });
  session.open();
  EXPECT_EQ(settings::read().active_play_started_at, 10'000);
  now += 30;
  session.beat(42);
  now -= 100;  // the clock is set back: the heartbeat never moves back
  session.beat(42);
  // The second beat came at 9,930, so the earlier 10,030 must stay.
  EXPECT_EQ(settings::read().active_play_heartbeat_at, 10'030);
  now = 10'090;
  // 10,090 - 10,000 gives the 90 seconds, and 10,090 seconds after midnight is 02:48:10.
  EXPECT_EQ(session.close(42), (PlaytimeStats{90, "1970-01-01T02:48:10Z"})) << "counted to the exit, not the heartbeat";
  EXPECT_FALSE(settings::read().active_play_started_at.has_value());

  // Without an open session: nothing counted, numbers unchanged.
  EXPECT_EQ(finish_session(20'000).value(), (PlaytimeStats{90, "1970-01-01T02:48:10Z"}));
  // A heartbeat with no open session succeeds but stores nothing, so a late beat does not leave a
  // heartbeat without a start.
  ASSERT_TRUE(heartbeat(20'000).has_value());
  EXPECT_FALSE(settings::read().active_play_heartbeat_at.has_value());
}

TEST(Playtime, ASessionLeftOpenIsCountedByTheNextStart) {
  brimvale::testing::TempHome home;
  ASSERT_TRUE(start_session(100).has_value());
  ASSERT_TRUE(heartbeat(130).has_value());
  // The launcher is killed here; the next launch opens a new session first.
  ASSERT_TRUE(start_session(500).has_value());
  // Starting settles the old session first: 130 - 100 = 30 seconds, while the 370 between the last
  // heartbeat and the new start are not counted. The new session's heartbeat begins at its own
  // start.
  auto s = settings::read();
  EXPECT_EQ(s.total_playtime_seconds, 30u);
  EXPECT_EQ(s.active_play_started_at, 500);
  EXPECT_EQ(s.active_play_heartbeat_at, 500);
}

TEST(Playtime, ClockSetBackSaturationAndOutOfRangeEnds) {
  brimvale::testing::TempHome home;
  // A heartbeat before the start counts as zero rather than a negative or wrapped length, yet it
  // still sets the last played time: 900 seconds is 00:15.
  seed([](LauncherSettings& s) {
    s.active_play_started_at = 1000;
    s.active_play_heartbeat_at = 900;
  });
  ASSERT_TRUE(recover_stale_session().has_value());
  EXPECT_EQ(settings::read().total_playtime_seconds, 0u);
  EXPECT_EQ(settings::read().last_played_at, "1970-01-01T00:15:00Z");

  // The span from INT64_MIN to the end used below does not fit a signed 64-bit number, and the
  // total is one below its maximum, so the sum must stop at UINT64_MAX. That end is one second
  // past the year 9999, so the last played time becomes empty instead of keeping the earlier
  // value.
  seed([](LauncherSettings& s) {
    s.total_playtime_seconds = UINT64_MAX - 1;
    s.active_play_started_at = INT64_MIN;
  });
  EXPECT_EQ(finish_session(253402300800).value(), (PlaytimeStats{UINT64_MAX, std::nullopt}));
}

TEST(Playtime, UnreadableSettingsChangeNothing) {
  brimvale::testing::TempHome home;
  // Starting and recovering must report the error and leave the broken text as it is; writing
  // defaults over it would lose whatever settings it still holds.
  spit(settings::settings_path(), "{broken");
  EXPECT_TRUE(start_session(1).error().starts_with("invalid settings JSON: "));
  EXPECT_EQ(brimvale::testing::slurp(settings::settings_path()), "{broken");
  EXPECT_TRUE(recover_stale_session().error().starts_with("invalid settings JSON: "));
  EXPECT_EQ(brimvale::testing::slurp(settings::settings_path()), "{broken");
  // Reading the numbers reports no error: settings that cannot be parsed give the default stats.
  EXPECT_EQ(stats(), PlaytimeStats{});
  PlaySession session([] { return std::int64_t{5}; });
  EXPECT_EQ(session.close(1), PlaytimeStats{}) << "falls back to the stored numbers";
}

TEST_F(CoreFixture, PlaytimeStatsCommandAndEvent) {
  EXPECT_EQ(call("get_playtime_stats", "{}")->dump(), R"({"total_seconds":0,"last_played_at":null})");
  seed([](LauncherSettings& s) {
    s.total_playtime_seconds = 3600;
    s.last_played_at = "2026-01-01T00:00:00Z";
  });
  EXPECT_EQ(call("get_playtime_stats", "{}")->dump(), R"({"total_seconds":3600,"last_played_at":"2026-01-01T00:00:00Z"})");
  // The event must carry the same JSON as the command's answer, so a listener can read both the
  // same way.
  emit_playtime_updated(app, stats());
  ASSERT_EQ(events_seen.size(), 1u);
  EXPECT_EQ(events_seen[0].first, "playtime-updated");
  EXPECT_EQ(events_seen[0].second, R"({"total_seconds":3600,"last_played_at":"2026-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace brimvale::playtime
