// The swap around the unpacking: the game folder is always the whole old or the whole new tree.
// The unpacker and the renames are injected, so every failure point can be reached.
#include <gtest/gtest.h>

#include "temp_home.h"
#include "update/extract.h"

namespace brimvale::update {
namespace {

namespace fsys = std::filesystem;
using brimvale::testing::slurp;
using brimvale::testing::spit;

class ExtractAtomic : public ::testing::Test {
 protected:
  brimvale::testing::TempHome home;
  fsys::path root = home.path() / "root";
  fsys::path game = root / "Game";
  fsys::path archive = home.path() / "game.zip";
  std::vector<std::pair<fsys::path, fsys::path>> renames;
  std::function<bool(const fsys::path&, const fsys::path&)> fail_rename = [](auto&, auto&) { return false; };
  std::optional<std::string> unpack_error;

  void SetUp() override { spit(archive, "not read by the injected unpacker"); }

  ExtractSteps steps() {
    return ExtractSteps{
        [this](const fsys::path&, const fsys::path& dest) -> std::expected<void, std::string> {
          spit(dest / "new.txt", "new");
          spit(dest / "bin/game", "v2");
          if (unpack_error) return std::unexpected(*unpack_error);
          return {};
        },
        [this](const fsys::path& from, const fsys::path& to) {
          renames.emplace_back(from, to);
          if (fail_rename(from, to)) return std::make_error_code(std::errc::permission_denied);
          std::error_code ec;
          fsys::rename(from, to, ec);
          return ec;
        },
    };
  }

  void install_old() {
    spit(game / "old.txt", "old");
    spit(game / "bin/game", "v1");
  }
  bool exists(const fsys::path& p) { return fsys::exists(fsys::symlink_status(p)); }
};

TEST_F(ExtractAtomic, FirstInstallAndUpdateLeaveOnlyTheNewTree) {
  ASSERT_TRUE(extract_atomic(archive, game, steps()).has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
  EXPECT_EQ(renames.size(), 1u) << "no old folder on a first install";

  fsys::remove_all(game);
  install_old();
  renames.clear();
  ASSERT_TRUE(extract_atomic(archive, game, steps()).has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
  EXPECT_FALSE(exists(game / "old.txt")) << "files only in the old release do not survive";
  EXPECT_FALSE(exists(root / "Game.new"));
  EXPECT_FALSE(exists(root / "Game.old"));
  EXPECT_TRUE(exists(archive)) << "the archive is never deleted here";
}

TEST_F(ExtractAtomic, LeftoversOfAnEarlierRunAreRemovedFirst) {
  install_old();
  spit(root / "Game.new/stale", "x");
  spit(root / "Game.old/stale", "x");
  ASSERT_TRUE(extract_atomic(archive, game, steps()).has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
  EXPECT_FALSE(exists(game / "stale"));
  EXPECT_FALSE(exists(root / "Game.old"));
}

TEST_F(ExtractAtomic, InterruptedSwapIsUndoneBeforeAnythingIsDeleted) {
  // Killed between the two renames: the installation lies only in Game.old.
  spit(root / "Game.old/old.txt", "old");
  spit(root / "Game.new/half", "x");
  unpack_error = "invalid Zip archive: Invalid file path";
  auto r = extract_atomic(archive, game, steps());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "zip error: invalid Zip archive: Invalid file path");
  EXPECT_EQ(slurp(game / "old.txt"), "old") << "the old installation is back in place";
  EXPECT_FALSE(exists(root / "Game.old"));
  EXPECT_FALSE(exists(root / "Game.new"));

  unpack_error.reset();
  fsys::rename(game, root / "Game.old");
  ASSERT_TRUE(extract_atomic(archive, game, steps()).has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
  EXPECT_FALSE(exists(root / "Game.old"));
}

TEST_F(ExtractAtomic, BadArchiveLeavesTheGameFolderAlone) {
  install_old();
  unpack_error = "compression method not supported: 99";
  auto r = extract_atomic(archive, game, steps());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Zip);
  EXPECT_EQ(slurp(game / "bin/game"), "v1");
  EXPECT_FALSE(exists(root / "Game.new")) << "no partial tree is left";
  EXPECT_TRUE(renames.empty());

  auto missing = extract_atomic(home.path() / "absent.zip", game, steps());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, UpdateError::Kind::Io);
  EXPECT_EQ(slurp(game / "bin/game"), "v1");
}

TEST_F(ExtractAtomic, FailedSwapRestoresTheOldInstallation) {
  install_old();
  fail_rename = [&](const fsys::path& from, const fsys::path&) { return from == root / "Game.new"; };
  auto r = extract_atomic(archive, game, steps());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "I/O error: Permission denied (os error 13)");
  EXPECT_EQ(slurp(game / "bin/game"), "v1");
  EXPECT_TRUE(exists(game / "old.txt"));
  EXPECT_FALSE(exists(root / "Game.new"));
  EXPECT_FALSE(exists(root / "Game.old"));
}

TEST_F(ExtractAtomic, FailedSwapAndFailedRestoreKeepBothTrees) {
  install_old();
  fail_rename = [&](const fsys::path& from, const fsys::path&) { return from != game; };
  auto r = extract_atomic(archive, game, steps());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Rollback);
  EXPECT_EQ(r.error().message(),
            "rollback after extract failure also failed: primary error Permission denied (os error 13); restore error "
            "Permission denied (os error 13)");
  EXPECT_FALSE(exists(game));
  EXPECT_EQ(slurp(root / "Game.old/bin/game"), "v1");
  EXPECT_EQ(slurp(root / "Game.new/bin/game"), "v2");

  // The next run puts the old installation back before it starts.
  fail_rename = [](auto&, auto&) { return false; };
  ASSERT_TRUE(extract_atomic(archive, game, steps()).has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
}

TEST_F(ExtractAtomic, FailedFirstMoveLeavesTheGameFolderInPlace) {
  install_old();
  fail_rename = [&](const fsys::path& from, const fsys::path&) { return from == game; };
  auto r = extract_atomic(archive, game, steps());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Io);
  EXPECT_EQ(slurp(game / "bin/game"), "v1");
  EXPECT_FALSE(exists(root / "Game.new"));
}

TEST(Sibling, NameWithSuffix) {
  EXPECT_EQ(sibling("/r/Game", "new"), fsys::path("/r/Game.new"));
  EXPECT_EQ(sibling("/r/Game-test", "old"), fsys::path("/r/Game-test.old"));
  EXPECT_EQ(sibling("/", "new"), std::nullopt);
  EXPECT_EQ(sibling("/r/..", "new"), std::nullopt);
  auto r = extract_atomic("/nowhere.zip", "/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "destination has no parent / file_name: /");
}

}  // namespace
}  // namespace brimvale::update
