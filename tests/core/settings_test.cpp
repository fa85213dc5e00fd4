/*
 * Exercises reading, changing and rewriting the launcher's JSON settings against real files in a
 * throwaway home. A test creates its TempHome before touching settings, because that object
 * redirects the environment the file's folder comes from. Content is planted with spit, changed
 * through update, alone or inside a Batch, then compared as raw text with slurp or as a record
 * with read. Since read hides a bad file behind defaults, failures are observed through
 * read_checked or the result of update. The threaded tests count increments of one field, so a
 * lost change shows as a low total.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "file_size_limit.h"
#include "settings/batch.h"
#include "settings/settings.h"
#include "temp_home.h"

namespace brimvale {
namespace {

using testing::slurp;
using testing::spit;

// Compared as one whole string, so key order, two-space indents, null for an unset value and the
// lack of a final newline all matter. A new setting or a changed default must be entered here too.
constexpr const char* kDefaultsFile = R"({
  "dev_mode_unlocked": false,
  "branch": "prod",
  "notifications_enabled": true,
  "launch_at_login": false,
  "first_run_prompted": false,
  "last_seen_push_id": 0,
  "last_acked_push_id": 0,
  "cleared_push_floor_id": 0,
  "close_to_tray": true,
  "muted_categories": [],
  "total_playtime_seconds": 0,
  "last_played_at": null,
  "active_play_started_at": null,
  "active_play_heartbeat_at": null,
  "pending_chat_peer_id": null,
  "pending_chat_peer_at": null,
  "telemetry_install_id": null
})";

TEST(Settings, MissingFileReadsDefaultsAndFirstUpdateWritesAllKeys) {
  testing::TempHome home;
  EXPECT_EQ(settings::read(), LauncherSettings{});
  // Reading must not create the file, so the text compared below can only come from the update,
  // which writes even though its change does nothing.
  EXPECT_FALSE(std::filesystem::exists(settings::settings_path()));
  ASSERT_TRUE(settings::update([](LauncherSettings&) {}).has_value());
  EXPECT_EQ(settings::settings_path(), home.launcher_dir() / "launcher_settings.json");
  EXPECT_EQ(slurp(settings::settings_path()), kDefaultsFile);
}

TEST(Settings, WritesTheFileFormatByteForByte) {
  testing::TempHome home;
  auto r = settings::update([](LauncherSettings& s) {
    s.branch = Branch::PublicTest;
    // The bytes C3 A9 form one UTF-8 letter and must reach the file unescaped, while the quotes
    // around q gain backslashes.
    s.muted_categories = {"events", "caf\xC3\xA9 \"q\""};
    // The largest unsigned 64-bit value, 2^64 - 1: a detour through a double would round it to
    // 2^64, and a signed type would turn it into -1.
    s.total_playtime_seconds = 18446744073709551615ull;
    s.last_played_at = "2026-01-02T03:04:05Z";
    s.active_play_started_at = -5;
    s.telemetry_install_id = "id\t1";
  });
  ASSERT_TRUE(r.has_value());
  std::string text = slurp(settings::settings_path());
  EXPECT_NE(text.find("  \"branch\": \"public_test\",\n"), std::string::npos);
  EXPECT_NE(text.find("  \"muted_categories\": [\n    \"events\",\n    \"caf\xC3\xA9 \\\"q\\\"\"\n  ],\n"), std::string::npos);
  EXPECT_NE(text.find("  \"total_playtime_seconds\": 18446744073709551615,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"active_play_started_at\": -5,\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  \"telemetry_install_id\": \"id\\t1\"\n}"));
  EXPECT_EQ(settings::read(), *r);
}

TEST(Settings, PartialAndExtendedFilesReadWithDefaults) {
  testing::TempHome home;
  // An unknown key is skipped whatever its value, and may even repeat; a repeated known key is an
  // error, as the corrupt cases below show.
  spit(settings::settings_path(), R"({"branch":"public_test","unknown":[1,2],"unknown":3})");
  auto s = settings::read();
  EXPECT_EQ(s.branch, Branch::PublicTest);
  EXPECT_TRUE(s.close_to_tray);
  ASSERT_TRUE(settings::update([](LauncherSettings&) {}).has_value());
  EXPECT_EQ(slurp(settings::settings_path()).find("unknown"), std::string::npos);
  spit(settings::settings_path(), "{}");
  EXPECT_EQ(settings::read(), LauncherSettings{});
}

TEST(Settings, CorruptFileReadsDefaultsAndRefusesEveryChange) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point at the last character consumed. In {"branch":"Prod"} the brace
  // is 1, the key 2 to 9, the colon 10 and the value 11 to 16, hence column 16. An empty file has
  // consumed nothing, hence column 0.
  const Case cases[] = {
      {"", "invalid settings JSON: EOF while parsing a value at line 1 column 0"},
      {R"({"branch":"Prod"})", "invalid settings JSON: unknown variant `Prod`, expected `prod`, `public_test`, `test` or `dev` at line 1 column 16"},
      {R"({"branch":"beta"})", "invalid settings JSON: unknown variant `beta`, expected `prod`, `public_test`, `test` or `dev` at line 1 column 16"},
      {R"({"close_to_tray":null})", "invalid settings JSON: invalid type: null, expected a boolean at line 1 column 21"},
      {R"({"branch":"dev","branch":"dev"})", "invalid settings JSON: duplicate field `branch` at line 1 column 30"},
      {R"({"total_playtime_seconds":-1})", "invalid settings JSON: invalid value: integer out of range, expected an unsigned 64-bit integer at line 1 column 28"},
      {R"({"branch":"dev"} {)", "invalid settings JSON: trailing characters at line 1 column 18"},
      {"\xff\xfe{}", "I/O error: stream did not contain valid UTF-8"},
  };
  for (auto& c : cases) {
    testing::TempHome home;
    spit(settings::settings_path(), c.text);
    EXPECT_EQ(settings::read(), LauncherSettings{}) << c.text;
    // Were this change applied to the defaults that read falls back to, writing it would wipe out
    // whatever the user could still repair in the file.
    auto r = settings::update([](LauncherSettings& s) { s.close_to_tray = false; });
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(slurp(settings::settings_path()), c.text) << "a refused change must not touch the file";
  }
  testing::TempHome home;
  spit(settings::settings_path(), R"({"telemetry_install_id":null})");
  // Null is valid for a setting that may be unset, unlike close_to_tray in the cases above.
  EXPECT_TRUE(settings::read_checked().has_value());
}

TEST(Settings, ConcurrentUpdatesFromManyThreadsAreNeverLost) {
  testing::TempHome home;
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      // The increment is a read, a change and a write, which must exclude other threads as a
      // whole: two threads both reading 7 would both store 8. A failed ASSERT_TRUE leaves only
      // this lambda, ending its thread early.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(settings::update([](LauncherSettings& s) { ++s.last_seen_push_id; }));
    });
  // Readers running alongside always see a whole file.
  std::thread reader([] {
    // read would turn a half-written file into defaults and hide it; read_checked reports it. It
    // must also succeed before the first write, when no file exists yet.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(settings::read_checked().has_value());
  });
  for (auto& t : threads) t.join();
  reader.join();
  EXPECT_EQ(settings::read().last_seen_push_id, kThreads * kEach);
}

// Batches of changes written together beside single changes from other threads: no change of
// either kind is lost, and readers still see a whole file.
TEST(SettingsBatch, NeverLosesAnotherWritersChange) {
  testing::TempHome home;
  constexpr int kThreads = 4, kEach = 25, kBatches = 25, kPerBatch = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(settings::update([](LauncherSettings& s) { ++s.last_seen_push_id; }));
    });
  threads.emplace_back([] {
    for (int b = 0; b < kBatches; ++b) {
      // A fresh batch each round starts from the file as the other threads have left it, not from
      // the record of the previous round.
      settings::Batch batch;
      for (int i = 0; i < kPerBatch; ++i)
        EXPECT_TRUE(batch.run([] {
          ASSERT_TRUE(settings::update([](LauncherSettings& s) { ++s.last_seen_push_id; }));
        }));
      ASSERT_TRUE(batch.write());
    }
  });
  std::thread reader([] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(settings::read_checked().has_value());
  });
  for (auto& t : threads) t.join();
  reader.join();
  // 4 * 25 single changes plus 25 * 5 batched ones make 225.
  EXPECT_EQ(settings::read().last_seen_push_id, kThreads * kEach + kBatches * kPerBatch);
}

// Within a batch, a change that fails fails alone: one whose read of the file fails (the next
// change reads again), one that throws (the record stays as the changes before it left it).
// What the batch's work reads is the record as changed so far, and the file is written once.
TEST(SettingsBatch, AChangeThatFailsFailsAlone) {
  testing::TempHome home;
  spit(settings::settings_path(), R"({"branch":"beta"})");
  settings::Batch batch;
  EXPECT_FALSE(batch.run([] {
    auto r = settings::update([](LauncherSettings& s) { s.last_seen_push_id = 1; });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("invalid settings JSON: unknown variant `beta`")) << r.error().message();
  }));
  // Written behind the open batch's back: the failed read must not be remembered, or the next
  // change would fail too.
  spit(settings::settings_path(), R"({"muted_categories":["duel"]})");  // repaired meanwhile
  EXPECT_TRUE(batch.run([] {
    auto r = settings::update([](LauncherSettings& s) { s.last_seen_push_id = 2; });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->muted_categories, std::vector<std::string>{"duel"});
  }));
  // The exception passes out through run, and the 3 assigned before the throw must be discarded
  // with it.
  EXPECT_THROW(batch.run([] {
    (void)settings::update([](LauncherSettings& s) {
      s.last_seen_push_id = 3;
      throw std::runtime_error("no");
    });
  }), std::runtime_error);
  // run returns false here because the work only reads; it returned true above once a change had
  // succeeded.
  EXPECT_FALSE(batch.run([] { EXPECT_EQ(settings::read().last_seen_push_id, 2); }));
  EXPECT_EQ(slurp(settings::settings_path()), R"({"muted_categories":["duel"]})") << "nothing written before write()";
  ASSERT_TRUE(batch.write());
  EXPECT_EQ(settings::read().last_seen_push_id, 2);
  EXPECT_EQ(settings::read().muted_categories, std::vector<std::string>{"duel"});
}

TEST(Settings, FailedWriteKeepsTheOldFile) {
  testing::TempHome home;
  ASSERT_TRUE(settings::update([](LauncherSettings& s) { s.last_seen_push_id = 41; }));
  std::string before = slurp(settings::settings_path());
  {
    // The disk refuses the new content, as a full quota does: the write fails before the rename.
    testing::FileSizeLimit limit(16);
    auto r = settings::update([](LauncherSettings& s) { s.last_seen_push_id = 42; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "I/O error: File too large (os error 27)");
  }
  EXPECT_EQ(slurp(settings::settings_path()), before);
  // The temporary file was the failed write's own, and went with it.
  std::vector<std::string> names;
  // Listing the folder catches any leftover, whatever its name.
  for (const auto& entry : std::filesystem::directory_iterator(home.launcher_dir()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"launcher_settings.json"});
  // A failed write must not leave a lock or other state behind that blocks later changes.
  ASSERT_TRUE(settings::update([](LauncherSettings& s) { s.last_seen_push_id = 43; }));
  EXPECT_EQ(settings::read().last_seen_push_id, 43);
}

}  // namespace
}  // namespace brimvale
