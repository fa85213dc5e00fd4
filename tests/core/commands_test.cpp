// Branch, developer mode, content language and preference commands through the dispatcher.
#include <gtest/gtest.h>

#include "config/config.h"
#include "core_fixture.h"

namespace brimvale {
namespace {

using testing::slurp;
using testing::spit;

constexpr const char* kPassword = "brimvale-dev-mode";  // the test build's developer password

// While locked, the test branch is refused and public_test is accepted. Unlocking opens dev, and
// locking again must not leave that choice behind.
TEST_F(CoreFixture, BranchRulesFollowDeveloperMode) {
  EXPECT_EQ(call("set_branch", R"({"branch":"test"})").error(), "dev mode not unlocked");
  EXPECT_EQ(settings::read().branch, Branch::Prod);
  EXPECT_TRUE(std::filesystem::exists(settings::settings_path())) << "a refused switch still rewrites the file";
  EXPECT_TRUE(call("set_branch", R"({"branch":"public_test"})").has_value());
  EXPECT_EQ(*call("get_branch", "{}"), Json("public_test"));
  // Names are matched exactly, so a capital letter is enough to be refused. The error repeats the
  // name, and for the empty one it ends after the colon and space.
  for (const char* bad : {"Test", "beta", ""}) {
    auto r = call("set_branch", Json{{"branch", bad}}.dump());
    EXPECT_EQ(r.error(), std::string("invalid branch: ") + bad);
  }

  // A wrong password is an ordinary answer of false, not an error.
  EXPECT_EQ(*call("unlock_dev_mode", R"({"password":"wrong"})"), Json(false));
  EXPECT_EQ(*call("is_dev_mode_unlocked", "{}"), Json(false));
  // Whitespace around the password is ignored: here a space and a tab before it and a newline
  // after it.
  EXPECT_EQ(*call("unlock_dev_mode", Json{{"password", std::string(" \t") + kPassword + "\n"}}.dump()), Json(true));
  EXPECT_EQ(*call("is_dev_mode_unlocked", "{}"), Json(true));
  EXPECT_TRUE(call("set_branch", R"({"branch":"dev"})").has_value());
  EXPECT_EQ(*call("get_branch", "{}"), Json("dev"));

  EXPECT_TRUE(call("lock_dev_mode", "{}").has_value());
  // Read from the file and not through get_branch, which would report prod for a locked dev branch
  // anyway. This proves that locking rewrote the stored branch.
  auto s = settings::read();
  EXPECT_FALSE(s.dev_mode_unlocked);
  EXPECT_EQ(s.branch, Branch::Prod);
}

TEST_F(CoreFixture, HandEditedDeveloperBranchCountsAsProdWhileLocked) {
  // This state cannot be reached through set_branch while locked, so the file is written by hand.
  spit(settings::settings_path(), R"({"branch":"dev","dev_mode_unlocked":false})");
  EXPECT_EQ(*call("get_branch", "{}"), Json("prod"));
  spit(settings::settings_path(), R"({"branch":"public_test"})");
  // Locking resets developer branches only; public_test is open to everyone and stays.
  ASSERT_TRUE(call("lock_dev_mode", "{}").has_value());
  EXPECT_EQ(settings::read().branch, Branch::PublicTest);
}

TEST_F(CoreFixture, UnlockWithCorruptSettingsReportsTheSettingsError) {
  // A lone brace is not valid JSON. The password is right, so the failure comes from the settings
  // and is reported as an error, not as false.
  spit(settings::settings_path(), "{");
  auto r = call("unlock_dev_mode", Json{{"password", kPassword}}.dump());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("invalid settings JSON: ")) << r.error();
  // Asking for the state still gives an answer with the broken file in place, and that answer is
  // locked.
  EXPECT_EQ(*call("is_dev_mode_unlocked", "{}"), Json(false));
  EXPECT_EQ(*call("is_dev_mode_available", "{}"), Json(true));
  EXPECT_EQ(*call("get_platform", "{}"), Json("macos-universal"));
}

TEST_F(CoreFixture, ContentLanguageIsTheSystemsUntilThePageSetsIt) {
  EXPECT_EQ(active_locale(app), config::detect_locale()) << "nothing registered yet";
  // Registers the shared state that set_active_locale changes. Before this line active_locale
  // falls back to detection.
  app.register_active_locale("en");
  ASSERT_TRUE(call("set_active_locale", R"({"lang":"de"})").has_value());
  EXPECT_EQ(active_locale(app), "de");
  EXPECT_TRUE(app.active_locale_state()->page_set());
  // An empty language is kept as the page sent it and does not bring detection back.
  ASSERT_TRUE(call("set_active_locale", R"({"lang":""})").has_value());
  EXPECT_EQ(active_locale(app), "");
}

TEST_F(CoreFixture, PreferencesAreStoredAndReported) {
  ASSERT_TRUE(call("set_notifications_enabled", R"({"enabled":false})").has_value());
  ASSERT_TRUE(call("set_close_to_tray", R"({"enabled":false})").has_value());
  // Four calls leave three entries: the second "events" is a duplicate, "Events" differs by case
  // and the empty name is accepted.
  for (const char* c : {"events", "events", "Events", ""}) ASSERT_TRUE(call("mute_category", Json{{"category", c}}.dump()));
  // Unmuting a category that is not muted succeeds and changes nothing.
  ASSERT_TRUE(call("unmute_category", R"({"category":"nothing"})").has_value());
  auto v = *call("get_notification_settings", "{}");
  // Comparing the whole text pins the key order too, along with the values that no call here has
  // touched.
  EXPECT_EQ(v.dump(),
            R"({"notifications_enabled":false,"launch_at_login":false,"close_to_tray":false,"muted_categories":["events","Events",""],"last_acked_push_id":0,"cleared_push_floor_id":0})");
  ASSERT_TRUE(call("unmute_category", R"({"category":"events"})").has_value());
  EXPECT_EQ(settings::read().muted_categories, (std::vector<std::string>{"Events", ""}));
}

TEST_F(CoreFixture, MutedCategoriesAreBounded) {
  // The limit is inclusive: 256 bytes pass and 257 are refused.
  EXPECT_TRUE(call("mute_category", Json{{"category", std::string(256, 'c')}}.dump()).has_value());
  EXPECT_EQ(call("mute_category", Json{{"category", std::string(257, 'c')}}.dump()).error(),
            "category too long: over 256 bytes");
  // Fills the list directly to one below the limit of 256, so the next mute is the last that fits.
  ASSERT_TRUE(settings::update([](LauncherSettings& s) {
    s.muted_categories.clear();
    for (int i = 0; i < 255; ++i) s.muted_categories.push_back("category-" + std::to_string(i));
  }));
  EXPECT_TRUE(call("mute_category", R"({"category":"one more"})").has_value());
  EXPECT_EQ(call("mute_category", R"({"category":"and another"})").error(), "too many muted categories: at most 256");
  EXPECT_TRUE(call("mute_category", R"({"category":"category-7"})").has_value()) << "muting a muted one changes nothing";
  // Frees one place in the full list, so the category refused above now fits and the count is 256
  // again.
  ASSERT_TRUE(call("unmute_category", R"({"category":"category-7"})").has_value());
  EXPECT_TRUE(call("mute_category", R"({"category":"and another"})").has_value());
  EXPECT_EQ(settings::read().muted_categories.size(), 256u);
}

TEST_F(CoreFixture, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  // The file is named after the application id that the fixture gives to its autostart object.
  auto entry = home.path() / ".config/autostart/com.example.test.desktop";
  ASSERT_TRUE(call("set_launch_at_login", R"({"enabled":true})").has_value());
  EXPECT_EQ(slurp(entry),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Brimvale Launcher\n"
            "Exec=\"/opt/brimvale/brimvale-launcher\" --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(settings::read().launch_at_login);
  EXPECT_EQ(*call("is_launch_at_login", "{}"), Json(true));
  // Removed outside the launcher: the entry's state wins over the stored flag.
  std::filesystem::remove(entry);
  EXPECT_EQ((*call("get_notification_settings", "{}"))["launch_at_login"], Json(false));
  // Writes the entry again, since it was removed above. Turning the setting off then has a real
  // file to delete.
  ASSERT_TRUE(call("set_launch_at_login", R"({"enabled":true})").has_value());
  ASSERT_TRUE(call("set_launch_at_login", R"({"enabled":false})").has_value());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(settings::read().launch_at_login);
}

TEST_F(CoreFixture, LaunchAtLoginFailureLeavesTheSettingsAlone) {
  // A file where the autostart folder should be: the entry cannot be written.
  spit(home.path() / ".config/autostart", "not a folder");
  // The flag must not be stored when the entry could not be written. The settings file does not
  // even exist afterwards, so nothing was saved on the way.
  auto r = call("set_launch_at_login", R"({"enabled":true})");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(std::filesystem::exists(settings::settings_path()));
  // No entry can be there either: turning it off succeeds, and it reads as off.
  ASSERT_TRUE(call("set_launch_at_login", R"({"enabled":false})").has_value());
  EXPECT_FALSE(settings::read().launch_at_login);
  // Both ways of asking must agree with each other, also when the autostart folder itself is
  // unusable.
  EXPECT_EQ(*call("is_launch_at_login", "{}"), Json(false));
  EXPECT_EQ((*call("get_notification_settings", "{}"))["launch_at_login"], Json(false));
}

TEST_F(CoreFixture, OpenLogsFolderCreatesItFirst) {
  ASSERT_TRUE(call("open_logs_folder", "{}").has_value());
  auto logs = home.launcher_dir() / "logs";
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  // The opener merely records the path. It must be called once, with the same folder that was just
  // created.
  ASSERT_EQ(opener.folders.size(), 1u);
  EXPECT_EQ(opener.folders[0], logs);
}

}  // namespace
}  // namespace brimvale
