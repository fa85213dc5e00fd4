// Installation commands that need the desktop: showing the game folder.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "install/layout.h"

namespace brimvale {
namespace {

TEST_F(CoreFixture, OpenInstallFolderCreatesTheBranchFolderAndShowsIt) {
  ASSERT_TRUE(settings::update([](LauncherSettings& s) { s.branch = Branch::PublicTest; }).has_value());
  EXPECT_EQ(*call("open_install_folder", "{}"), Json(nullptr));
  const auto dir = install::game_dir(Branch::PublicTest);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(opener.folders, std::vector<std::filesystem::path>{dir});

  // A file where the folder should be: the system's error, nothing opened.
  std::filesystem::remove(dir);
  testing::spit(dir, "not a folder");
  auto r = call("open_install_folder", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_EQ(opener.folders.size(), 1u);
}

}  // namespace
}  // namespace brimvale
