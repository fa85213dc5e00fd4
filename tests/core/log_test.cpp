/*
 * Checks how a record is turned into text, which level a target is held to, and what the rotating
 * file does once it is full, even when rotating fails. The format and level tests compare return
 * values; the others write beneath a temporary home and read the files back, so they judge what
 * reached the disk. Both rotation tests write ten lines, each 60 copies of its own letter, against
 * a limit of 100, so a lost line shows as a missing run of that letter.
 */
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <functional>

#include "eventually.h"
#include "log/log.h"
#include "log/rotating_file.h"
#include "temp_home.h"

namespace brimvale {
namespace {

TEST(Log, LineFormatIsUtcBracketsAndOneLinePerRecord) {
  using namespace std::chrono;
  auto t = sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7} + milliseconds{890};
  EXPECT_EQ(log::format_line(t, log::Level::Info, "brimvale::settings", "settings: close_to_tray=true"),
            "[2026-03-04][05:06:07][brimvale::settings][INFO] settings: close_to_tray=true");
  // Control characters come out as visible escapes, so a message cannot start a second record;
  // brackets inside it pass unchanged.
  EXPECT_EQ(log::format_line(t, log::Level::Warn, "brimvale", "a\nforged [line]\r\x01\tz"),
            "[2026-03-04][05:06:07][brimvale][WARN] a\\nforged [line]\\r\\x01\\tz");
}

TEST(Log, LibraryTargetsAreHeldAtWarn) {
  EXPECT_EQ(log::max_level_for("curl"), log::Level::Warn);
  EXPECT_EQ(log::max_level_for("webkit::network"), log::Level::Warn);
  EXPECT_EQ(log::max_level_for("brimvale::settings"), log::Level::Info);
  // A shared beginning is not enough: "webkit::network" is held back, yet "curlish" is not taken
  // for "curl".
  EXPECT_EQ(log::max_level_for("curlish"), log::Level::Info);
}

TEST(Log, WritesToTheFileAndFiltersLibraryInfo) {
  testing::TempHome home;
  log::Options o;
  o.console = nullptr;
  log::init(o);
  log::info("brimvale::settings", "settings: n={}", 1);
  log::write(log::Level::Info, "curl", "library chatter");
  log::write(log::Level::Warn, "curl", "library warning");
  // Read while the log is still open, so a line has to be in the file by the time the write
  // returns.
  std::string text = testing::slurp(home.launcher_dir() / "logs/launcher.log");
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[brimvale::settings\]\[INFO\] settings: n=1\n)")));
  EXPECT_EQ(text.find("library chatter"), std::string::npos);
  EXPECT_NE(text.find("[curl][WARN] library warning"), std::string::npos);
}

TEST(Log, RotationKeepsEveryFileEvenWithinOneSecond) {
  testing::TempHome home;
  auto dir = home.path() / "logs";
  {
    log::RotatingFile f(dir, "launcher", 100);
    // Two lines make at least 120 characters, over the limit of 100, so each write after the first
    // has to rotate: nine dated files plus the live one.
    for (int i = 0; i < 10; ++i) f.write_line(std::string(60, 'a' + i));
  }
  std::vector<std::string> names;
  std::string all;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
    all += testing::slurp(e.path());
  }
  ASSERT_EQ(names.size(), 10u) << "one line per file at this limit, none overwritten";
  for (int i = 0; i < 10; ++i) EXPECT_NE(all.find(std::string(60, 'a' + i)), std::string::npos);
  EXPECT_EQ(std::count(names.begin(), names.end(), "launcher.log"), 1);
  for (auto& n : names) {
    if (n == "launcher.log") continue;
    // The optional number at the end keeps names apart when several rotations fall within the same
    // second.
    EXPECT_TRUE(std::regex_match(n, std::regex(R"(launcher_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?\.log)"))) << n;
  }
}

// Rotation that cannot pick a name or move the file: every write still returns and every line is
// kept in the open file. Permission bits stop nobody running as root, so two of the faults are
// ones the system refuses whoever asks.
TEST(Log, RotationThatCannotMoveTheFileNeverStopsAWrite) {
  struct Case {
    const char* name;
    std::string base;
    // Breaks the folder after the file is open; returns the folder that then holds the live file.
    std::function<std::filesystem::path(const std::filesystem::path&)> fault;
    // Null where nothing needs restoring; a case that sets it relies on permission bits and is
    // skipped for root.
    void (*undo)(const std::filesystem::path&);
  };
  // In the first case the live name has 244 characters and fits the usual 255 limit, but the date
  // adds 20 and makes it 264. In the second, the open file moves along with its renamed folder, so
  // the lines are looked for there.
  const Case cases[] = {
      {"dated name too long for the file system", std::string(240, 'l'), [](auto& dir) { return dir; }, nullptr},
      {"logs folder replaced by a file",
       "launcher",
       [](auto& dir) {
         auto moved = dir.parent_path() / "logs.moved";
         std::filesystem::rename(dir, moved);
         testing::spit(dir, "not a folder");
         return moved;
       },
       nullptr},
      {"logs folder unreadable",
       "launcher",
       [](auto& dir) {
         chmod(dir.c_str(), 0);
         return dir;
       },
       [](auto& dir) { chmod(dir.c_str(), 0700); }},
  };
  for (auto& c : cases) {
    if (c.undo && geteuid() == 0) continue;  // permission bits do not stop root
    testing::TempHome home;
    const auto dir = home.path() / "logs";
    // Shared with the detached thread, which may still be using the file and the promise if the
    // wait below gives up. Joining it instead would hang the test along with the writer.
    auto file = std::make_shared<log::RotatingFile>(dir, c.base, 100);
    ASSERT_TRUE(file->ok()) << c.name;
    const auto live_dir = c.fault(dir);
    auto wrote = std::make_shared<std::promise<void>>();
    std::thread([file, wrote] {
      for (int i = 0; i < 10; ++i) file->write_line(std::string(60, 'a' + i));
      wrote->set_value();
    }).detach();
    if (wrote->get_future().wait_for(testing::kBackstop) != std::future_status::ready) {
      std::fprintf(stderr, "log rotation hung: %s\n", c.name);
      std::_Exit(1);  // the writer holds the log's lock for good
    }
    // Access has to be back before the log can be opened by its path again.
    if (c.undo) c.undo(dir);
    const std::string text = testing::slurp(live_dir / (c.base + ".log"));
    for (int i = 0; i < 10; ++i) EXPECT_NE(text.find(std::string(60, 'a' + i)), std::string::npos) << c.name << " line " << i;
    EXPECT_NE(text.find("log: could not rotate"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace brimvale
