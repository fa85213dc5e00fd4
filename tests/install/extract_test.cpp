// The swap around the unpacking: the game folder is always the whole old or the whole new tree, and
// the new tree is on the disk before it replaces the old one. The unpacker, the flushes and the
// renames are injected, so every failure point can be reached and their order recorded.
#include <gtest/gtest.h>

#include "install/layout.h"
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
  std::error_code flush_error, sync_error;
  std::vector<std::string> steps_taken;  // every step, with paths relative to the install root

  void SetUp() override { spit(archive, "not read by the injected unpacker"); }

  std::string rel(const fsys::path& p) { return p.lexically_relative(root).string(); }

  ExtractSteps steps() {
    return ExtractSteps{
        [this](const fsys::path&, const fsys::path& dest) -> std::expected<std::vector<install::FileEntry>, std::string> {
          steps_taken.push_back("unpack " + rel(dest));
          spit(dest / "new.txt", "new");
          spit(dest / "bin/game", "v2");
          if (unpack_error) return std::unexpected(*unpack_error);
          return std::vector<install::FileEntry>{{"bin/game", 2}, {"new.txt", 3}};
        },
        [this](const fsys::path& tree) {
          steps_taken.push_back("flush " + rel(tree));
          return flush_error;
        },
        [this](const fsys::path& from, const fsys::path& to) {
          steps_taken.push_back("rename " + rel(from) + " " + rel(to));
          renames.emplace_back(from, to);
          if (fail_rename(from, to)) return std::make_error_code(std::errc::permission_denied);
          std::error_code ec;
          fsys::rename(from, to, ec);
          return ec;
        },
        [this](const fsys::path& folder) {
          steps_taken.push_back("sync " + rel(folder) + (exists(root / "Game.old") ? " (Game.old kept)" : ""));
          return sync_error;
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

// A power cut at any moment leaves the old tree or a new tree that is wholly on the disk: the new
// tree is flushed before the swap, and the swap reaches the disk before the old tree is removed.
TEST_F(ExtractAtomic, TheNewTreeReachesTheDiskBeforeTheSwapAndTheOldTreeGoesLast) {
  install_old();
  ASSERT_TRUE(extract_atomic(archive, game, steps()).has_value());
  EXPECT_EQ(steps_taken, (std::vector<std::string>{"unpack Game.new", "flush Game.new", "rename Game Game.old",
                                                   "rename Game.new Game", "sync . (Game.old kept)"}));
  EXPECT_FALSE(exists(root / "Game.old"));

  // A tree that cannot be flushed is never swapped in; a swap that cannot be synced is an error.
  flush_error = std::make_error_code(std::errc::io_error);
  auto r = extract_atomic(archive, game, steps());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "I/O error: Input/output error (os error 5)");
  EXPECT_EQ(slurp(game / "new.txt"), "new");
  EXPECT_FALSE(exists(root / "Game.new"));
  flush_error.clear();
  sync_error = std::make_error_code(std::errc::io_error);
  EXPECT_EQ(extract_atomic(archive, game, steps()).error().message(), "I/O error: Input/output error (os error 5)");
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

TEST(StartupRepair, PutsBackOnlyInstallationsThatWereLeftAside) {
  brimvale::testing::TempHome home;
  const auto prod = install::game_dir(Branch::Prod), test = install::game_dir(Branch::Test);
  spit(*sibling(prod, "old") / "bin/game", "v1");  // killed between the two renames
  spit(test / "bin/game", "v2");                    // killed before the old tree was removed
  spit(*sibling(test, "old") / "bin/game", "v1");
  restore_interrupted_swaps_at_startup();
  EXPECT_EQ(slurp(prod / "bin/game"), "v1");
  EXPECT_FALSE(fsys::exists(*sibling(prod, "old")));
  EXPECT_EQ(slurp(test / "bin/game"), "v2");
  EXPECT_TRUE(fsys::exists(*sibling(test, "old"))) << "beside a whole game folder it waits for the next install";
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
