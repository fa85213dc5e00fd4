#include <gtest/gtest.h>
#include <regex>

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
  EXPECT_EQ(log::format_line(t, log::Level::Warn, "brimvale", "a\nforged [line]\r\x01\tz"),
            "[2026-03-04][05:06:07][brimvale][WARN] a\\nforged [line]\\r\\x01\\tz");
}

TEST(Log, LibraryTargetsAreHeldAtWarn) {
  EXPECT_EQ(log::max_level_for("curl"), log::Level::Warn);
  EXPECT_EQ(log::max_level_for("webkit::network"), log::Level::Warn);
  EXPECT_EQ(log::max_level_for("brimvale::settings"), log::Level::Info);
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
    EXPECT_TRUE(std::regex_match(n, std::regex(R"(launcher_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?\.log)"))) << n;
  }
}

}  // namespace
}  // namespace brimvale
