// The swap around the unpacking: the game folder is always the whole old or the whole new tree, and
// the new tree is on the disk before it replaces the old one. The unpacker, the flushes and the
// renames are injected, so every failure point can be reached and their order recorded.
#include <gtest/gtest.h>

#include <algorithm>

#include "install/file_manifest.h"
#include "install/layout.h"
#include "update/activity.h"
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
  std::error_code watch_error, flush_error, sync_error;
  std::vector<std::string> steps_taken;  // every step, with paths relative to the install root

  // The record, in memory: the current one and the one put aside (the files it lists).
  std::optional<install::FileManifest> current, aside;
  std::optional<std::string> aside_error, current_error;
  bool current_renames = false;  // make_current fails after taking effect (its folder unflushed)

  void SetUp() override { spit(archive, "not read by the injected unpacker"); }

  std::string rel(const fsys::path& p) { return p.lexically_relative(root).string(); }
  std::string old_kept() { return exists(root / "Game.old") ? " (Game.old kept)" : ""; }

  ExtractSteps steps() {
    return ExtractSteps{
        [this](const fsys::path& tree) -> std::expected<ExtractSteps::Flush, std::error_code> {
          steps_taken.push_back("watch " + rel(tree) + (fsys::is_empty(tree) ? " (empty)" : ""));
          if (watch_error) return std::unexpected(watch_error);
          return [this, tree] {
            steps_taken.push_back("flush " + rel(tree));
            return flush_error;
          };
        },
        [this](const fsys::path&, const fsys::path& dest) -> std::expected<install::FileManifest, std::string> {
          steps_taken.push_back("unpack " + rel(dest));
          spit(dest / "new.txt", "new");
          spit(dest / "bin/game", "v2");
          if (unpack_error) return std::unexpected(*unpack_error);
          return install::FileManifest{{"bin/game", 2}, {"new.txt", 3}};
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
          steps_taken.push_back("sync " + rel(folder) + old_kept());
          return sync_error;
        },
        [this](const fsys::path& tree) {
          steps_taken.push_back("remove " + rel(tree));
          std::error_code ec;
          fsys::remove_all(tree, ec);
          return ec;
        },
    };
  }

  InstallRecord record() {
    return InstallRecord{
        [this](install::FileManifest files) -> std::expected<void, std::string> {
          steps_taken.push_back("record aside");
          if (aside_error) return std::unexpected(*aside_error);
          aside = std::move(files);
          return {};
        },
        [this]() -> std::expected<void, std::string> {
          steps_taken.push_back("record current" + old_kept());
          if (current_error && !current_renames) return std::unexpected(*current_error);
          current = std::exchange(aside, std::nullopt);
          if (current_error) return std::unexpected(*current_error);
          return {};
        },
        [this] { return aside.has_value(); },
        [this] {
          steps_taken.push_back("record dropped");
          aside.reset();
        },
        [this] { steps_taken.push_back("recorded" + old_kept()); },
        [this] { return aside; },
        [this] { return current; },
    };
  }

  std::expected<void, UpdateError> extract() { return extract_atomic(archive, game, record(), steps()); }

  void install_old() {
    spit(game / "old.txt", "old");
    spit(game / "bin/game", "v1");
    current = install::FileManifest{{"bin/game", 2}, {"old.txt", 3}};
  }
  const install::FileManifest new_files{{"bin/game", 2}, {"new.txt", 3}};
  bool exists(const fsys::path& p) { return fsys::exists(fsys::symlink_status(p)); }
};

TEST_F(ExtractAtomic, FirstInstallAndUpdateLeaveOnlyTheNewTree) {
  ASSERT_TRUE(extract().has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
  EXPECT_EQ(renames.size(), 1u) << "no old folder on a first install";
  EXPECT_EQ(current, new_files);

  fsys::remove_all(game);
  install_old();
  renames.clear();
  ASSERT_TRUE(extract().has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
  EXPECT_EQ(current, new_files);
  EXPECT_FALSE(aside.has_value());
  EXPECT_FALSE(exists(game / "old.txt")) << "files only in the old release do not survive";
  EXPECT_FALSE(exists(root / "Game.new"));
  EXPECT_FALSE(exists(root / "Game.old"));
  EXPECT_TRUE(exists(archive)) << "the archive is never deleted here";
}

// A power cut at any moment leaves the old tree with the old record or a new tree that is wholly on
// the disk with its record: the flush watches the tree from before its first byte, the record is
// put aside before the swap and made current once the swap is on the disk, and the old tree goes last.
TEST_F(ExtractAtomic, TheNewTreeAndItsRecordReachTheDiskBeforeTheOldTreeGoes) {
  install_old();
  ASSERT_TRUE(extract().has_value());
  EXPECT_EQ(steps_taken, (std::vector<std::string>{"watch Game.new (empty)", "unpack Game.new", "flush Game.new",
                                                   "record aside", "rename Game Game.old", "rename Game.new Game",
                                                   "sync . (Game.old kept)", "record current (Game.old kept)",
                                                   "recorded (Game.old kept)", "remove Game.old"}));
  EXPECT_FALSE(exists(root / "Game.old"));

  // A tree that cannot be watched or flushed is never swapped in; nor one whose swap cannot be
  // synced, which is undone.
  for (std::error_code* failing : {&watch_error, &flush_error, &sync_error}) {
    install_old();
    *failing = std::make_error_code(std::errc::io_error);
    auto r = extract();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "I/O error: Input/output error (os error 5)");
    EXPECT_EQ(slurp(game / "bin/game"), "v1");
    EXPECT_TRUE(exists(game / "old.txt"));
    EXPECT_FALSE(exists(root / "Game.new"));
    EXPECT_FALSE(exists(root / "Game.old"));
    EXPECT_EQ(current, (install::FileManifest{{"bin/game", 2}, {"old.txt", 3}}));
    EXPECT_FALSE(aside.has_value());
    failing->clear();
    fsys::remove_all(game);
  }
}

TEST_F(ExtractAtomic, ARecordThatCannotBeWrittenLeavesTheOldTreeAndRecord) {
  const auto old_files = install::FileManifest{{"bin/game", 2}, {"old.txt", 3}};
  struct Case {
    const char* name;
    bool aside_fails, current_fails;
  };
  for (const Case c : {Case{"put aside", true, false}, Case{"made current", false, true}}) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(root);
    install_old();
    if (c.aside_fails) aside_error = "I/O error: No space left on device (os error 28)";
    if (c.current_fails) current_error = "I/O error: Permission denied (os error 13)";
    auto r = extract();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UpdateError::Kind::Record);
    EXPECT_EQ(r.error().message(), c.aside_fails ? *aside_error : *current_error);
    EXPECT_EQ(slurp(game / "bin/game"), "v1");
    EXPECT_EQ(current, old_files);
    EXPECT_FALSE(aside.has_value());
    EXPECT_FALSE(exists(root / "Game.new"));
    EXPECT_FALSE(exists(root / "Game.old"));
    aside_error.reset();
    current_error.reset();
  }

  // Made current but its folder not flushed: the install stands, and the old tree waits for the
  // next start, which decides by the record on the disk.
  fsys::remove_all(root);
  install_old();
  current_error = "I/O error: Input/output error (os error 5)";
  current_renames = true;
  ASSERT_TRUE(extract().has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
  EXPECT_EQ(current, new_files);
  EXPECT_EQ(slurp(root / "Game.old/bin/game"), "v1");
}

TEST_F(ExtractAtomic, LeftoversOfAnEarlierRunAreRemovedFirst) {
  install_old();
  spit(root / "Game.new/stale", "x");
  spit(root / "Game.old/stale", "x");
  ASSERT_TRUE(extract().has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
  EXPECT_FALSE(exists(game / "stale"));
  EXPECT_FALSE(exists(root / "Game.old"));
}

TEST_F(ExtractAtomic, InterruptedSwapIsUndoneBeforeAnythingIsDeleted) {
  // Killed between the two renames: the installation lies only in Game.old.
  spit(root / "Game.old/old.txt", "old");
  spit(root / "Game.new/half", "x");
  aside = new_files;
  unpack_error = "invalid Zip archive: Invalid file path";
  auto r = extract();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "zip error: invalid Zip archive: Invalid file path");
  EXPECT_EQ(slurp(game / "old.txt"), "old") << "the old installation is back in place";
  EXPECT_FALSE(aside.has_value()) << "and the new record is dropped";
  EXPECT_FALSE(exists(root / "Game.old"));
  EXPECT_FALSE(exists(root / "Game.new"));

  unpack_error.reset();
  fsys::rename(game, root / "Game.old");
  ASSERT_TRUE(extract().has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
  EXPECT_FALSE(exists(root / "Game.old"));
}

// What a run killed at each of its steps leaves, and what the next start or run makes of it: the
// old tree with the old record, or the new tree with the new one; never the new tree under the old
// record (which offers the whole download again), never a leftover taken for the game.
TEST_F(ExtractAtomic, WhatAKilledRunLeftIsFinished) {
  const install::FileManifest old_files{{"bin/game", 2}, {"old.txt", 3}};
  struct Case {
    const char* killed;
    // The trees in the game folder, Game.old and Game.new ("v1", "v2", or "" for none), the current
    // record ("v1", "v2", or "" for none) and whether the new record lies aside.
    const char *game, *old_tree, *new_tree, *record;
    bool record_aside;
    const char* game_after;    // the tree in the game folder afterwards
    const char* record_after;  // the current record afterwards
    bool leftovers;
  };
  const Case cases[] = {
      {"during the unpack", "v1", "", "v2", "v1", false, "v1", "v1", true},
      {"after the record was put aside", "v1", "", "v2", "v1", true, "v1", "v1", true},
      {"between the two renames", "", "v1", "v2", "v1", true, "v1", "v1", true},
      {"after the swap", "v2", "v1", "", "v1", true, "v2", "v2", true},
      {"while the old tree was removed", "v2", "v1", "", "v2", false, "v2", "v2", true},
      {"after the swap of a first install", "v2", "", "", "", true, "v2", "v2", false},
      {"after the swap of a first install over a record whose tree was removed", "v2", "", "", "v1", true, "v2", "v2",
       false},
      {"before the swap of a first install", "", "", "v2", "", true, "", "", true},
      // What a failed run that put the old tree back and removed the new one before dropping its
      // record left (the launcher did so once): the record aside does not describe the game folder.
      {"after the old tree was put back and the new one removed", "v1", "", "", "v1", true, "v1", "v1", false},
  };
  auto plant = [&](const fsys::path& at, std::string_view tree) {
    if (tree.empty()) return;
    spit(at / "bin/game", tree);
    spit(at / (tree == "v1" ? "old.txt" : "new.txt"), tree == "v1" ? "old" : "new");
  };
  auto record_of = [&](std::string_view tree) -> std::optional<install::FileManifest> {
    if (tree.empty()) return std::nullopt;
    return tree == "v1" ? old_files : new_files;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killed);
    fsys::remove_all(root);
    plant(game, c.game);
    plant(root / "Game.old", c.old_tree);
    plant(root / "Game.new", c.new_tree);
    current = record_of(c.record);
    aside.reset();
    if (c.record_aside) aside = new_files;

    steps_taken.clear();
    auto r = finish_interrupted_install(game, record(), steps());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(std::ranges::count(steps_taken, "recorded"), 0) << "the run's own follow-up (its archive) is not the repair's";
    EXPECT_EQ(*r, c.leftovers);
    EXPECT_EQ(exists(game) ? slurp(game / "bin/game") : "", c.game_after);
    EXPECT_EQ(current, record_of(c.record_after));
    EXPECT_FALSE(aside.has_value());
    if (exists(root / "Game.old")) {
      EXPECT_TRUE(exists(game)) << "a tree left aside beside no game folder is taken for it";
    }
  }
}

TEST_F(ExtractAtomic, BadArchiveLeavesTheGameFolderAlone) {
  install_old();
  unpack_error = "compression method not supported: 99";
  auto r = extract();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Zip);
  EXPECT_EQ(slurp(game / "bin/game"), "v1");
  EXPECT_FALSE(exists(root / "Game.new")) << "no partial tree is left";
  EXPECT_TRUE(renames.empty());

  auto missing = extract_atomic(home.path() / "absent.zip", game, record(), steps());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, UpdateError::Kind::Io);
  EXPECT_EQ(slurp(game / "bin/game"), "v1");
}

TEST_F(ExtractAtomic, FailedSwapRestoresTheOldInstallation) {
  install_old();
  fail_rename = [&](const fsys::path& from, const fsys::path&) { return from == root / "Game.new"; };
  auto r = extract();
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
  auto r = extract();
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
  ASSERT_TRUE(extract().has_value());
  EXPECT_EQ(slurp(game / "bin/game"), "v2");
}

TEST_F(ExtractAtomic, FailedFirstMoveLeavesTheGameFolderInPlace) {
  install_old();
  fail_rename = [&](const fsys::path& from, const fsys::path&) { return from == game; };
  auto r = extract();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Io);
  EXPECT_EQ(slurp(game / "bin/game"), "v1");
  EXPECT_FALSE(exists(root / "Game.new"));
}

TEST(StartupRepair, FinishesEveryBranchAndRemovesTheLeftoversInTheBackground) {
  brimvale::testing::TempHome home;
  const install::InstalledState v1{"1.0", "macos-universal", "x", "2026-01-01T00:00:00Z", std::nullopt};
  auto v2 = v1;
  v2.installed_version = "2.0";
  const auto prod = install::game_dir(Branch::Prod), test = install::game_dir(Branch::Test),
             dev = install::game_dir(Branch::Dev);
  // prod: killed between the two renames.
  spit(*sibling(prod, "old") / "bin/game", "v1");
  ASSERT_TRUE(install::write_state(Branch::Prod, v1));
  ASSERT_TRUE(install::put_state_aside(Branch::Prod, v2));
  // test: killed after the swap, before its state was made current.
  spit(test / "bin/game", "v2");
  spit(*sibling(test, "old") / "bin/game", "v1");
  ASSERT_TRUE(install::write_state(Branch::Test, v1));
  ASSERT_TRUE(install::put_state_aside(Branch::Test, v2));
  // dev: killed while the old tree was removed, its state current.
  spit(dev / "bin/game", "v2");
  spit(*sibling(dev, "old") / "bin/game", "v1");
  ASSERT_TRUE(install::write_state(Branch::Dev, v2));

  Runtime runtime;
  finish_interrupted_installs_at_startup(runtime);
  EXPECT_EQ(slurp(prod / "bin/game"), "v1");
  EXPECT_EQ(install::read_state(Branch::Prod).value()->installed_version, "1.0");
  EXPECT_EQ(slurp(test / "bin/game"), "v2");
  EXPECT_EQ(install::read_state(Branch::Test).value()->installed_version, "2.0");
  EXPECT_EQ(slurp(dev / "bin/game"), "v2");
  EXPECT_EQ(install::read_state(Branch::Dev).value()->installed_version, "2.0");
  for (Branch b : {Branch::Prod, Branch::Test, Branch::Dev}) EXPECT_FALSE(install::state_aside(b));

  // The leftovers go on the runtime; an install run waits for them.
  ASSERT_TRUE(InstallActivity::global().begin_update().has_value());
  EXPECT_FALSE(fsys::exists(*sibling(test, "old")));
  EXPECT_FALSE(fsys::exists(*sibling(dev, "old")));
}

// A run that dies at a step: what it did before is on the disk, nothing after.
struct Killed {};

// Failed installs killed before each of their steps, over real trees and state files: a record
// aside beside a lone game folder is always the record of that folder, and the next start makes
// of what was left the old tree with the old state or the new tree with the new one.
class KilledFailedInstall : public ::testing::Test {
 protected:
  struct Run {
    std::string failing;              // the step that fails
    std::optional<std::size_t> kill;  // the number of steps taken before the run dies
    std::vector<std::string> taken;
  };

  static fsys::path game() { return install::game_dir(Branch::Prod); }
  static std::string rel(const fsys::path& p) { return p.lexically_relative(game().parent_path()).string(); }

  // Takes step `name`, or dies before it, or fails it.
  static bool step(Run& run, std::string name) {
    if (run.kill && run.taken.size() == *run.kill) throw Killed{};
    run.taken.push_back(name);
    return name == run.failing;
  }

  static ExtractSteps steps(Run& run) {
    const auto real = zip_extract_steps();
    return ExtractSteps{
        [](const fsys::path&) -> std::expected<ExtractSteps::Flush, std::error_code> {
          return ExtractSteps::Flush([] { return std::error_code(); });
        },
        [](const fsys::path&, const fsys::path& dest) -> std::expected<install::FileManifest, std::string> {
          plant(dest, "2.0");
          return files("2.0");
        },
        [&run, real](const fsys::path& from, const fsys::path& to) {
          if (step(run, "rename " + rel(from) + " " + rel(to))) return std::make_error_code(std::errc::io_error);
          return real.rename(from, to);
        },
        [&run](const fsys::path& folder) {
          return step(run, "sync " + rel(folder)) ? std::make_error_code(std::errc::io_error) : std::error_code();
        },
        [&run, real](const fsys::path& tree) {
          (void)step(run, "remove " + rel(tree));
          std::error_code ec;
          fsys::remove(tree / "data", ec);  // one file of it first, so that a kill finds it half gone
          (void)step(run, "remove " + rel(tree) + " (half done)");
          return real.remove(tree);
        },
    };
  }

  static InstallRecord record(Run& run) {
    auto real = state_file_record(Branch::Prod, state("2.0"));
    auto wrapped = real;
    wrapped.put_aside = [&run, real](install::FileManifest f) -> std::expected<void, std::string> {
      (void)step(run, "record aside");
      return real.put_aside(std::move(f));
    };
    wrapped.make_current = [&run, real]() -> std::expected<void, std::string> {
      if (step(run, "record current")) return std::unexpected(std::string("I/O error: Input/output error"));
      return real.make_current();
    };
    wrapped.drop = [&run, real] {
      (void)step(run, "record dropped");
      real.drop();
    };
    return wrapped;
  }

  // Releases 1.0 and 2.0 list different files, of the same sizes.
  static void plant(const fsys::path& tree, std::string_view version) {
    spit(tree / "bin/game", version);
    spit(tree / "data", "data");
    spit(tree / (version == "1.0" ? "old.txt" : "new.txt"), version);
  }
  static install::FileManifest files(std::string_view version) {
    return {{"bin/game", 3}, {"data", 4}, {version == "1.0" ? "old.txt" : "new.txt", 3}};
  }
  static install::InstalledState state(std::string version) {
    return {version, "macos-universal", game().string(), "2026-01-01T00:00:00Z", files(version)};
  }

  // The version in the game folder ("" for none, "damaged" for neither).
  static std::string tree_version() {
    if (!fsys::exists(game())) return "";
    const auto listed = install::build_file_manifest(game());
    for (const char* v : {"1.0", "2.0"})
      if (listed && *listed == files(v) && slurp(game() / "bin/game") == v) return v;
    return "damaged";
  }
  static std::string recorded_version() {
    auto s = install::read_state(Branch::Prod);
    return s && *s ? (*s)->installed_version : "";
  }
};

TEST_F(KilledFailedInstall, WhatTheNextStartFindsMatches) {
  struct Case {
    const char* failing;
    bool update;  // over an installed 1.0, or a first install
  };
  const Case cases[] = {
      {"rename Game Game.old", true},  {"rename Game.new Game", true}, {"sync .", true},
      {"record current", true},        {"rename Game.new Game", false}, {"sync .", false},
      {"record current", false},
  };
  for (const auto& c : cases) {
    for (std::size_t kill = 0;; ++kill) {
      SCOPED_TRACE(std::string(c.failing) + (c.update ? " in an update" : " in a first install") +
                   ", killed before step " + std::to_string(kill));
      brimvale::testing::TempHome home;
      const auto archive = home.path() / "game.zip";
      spit(archive, "not read by the injected unpacker");
      if (c.update) {
        plant(game(), "1.0");
        ASSERT_TRUE(install::write_state(Branch::Prod, state("1.0")));
      }
      Run run{c.failing, kill, {}};
      bool killed = false;
      try {
        auto r = extract_atomic(archive, game(), record(run), steps(run));
        EXPECT_FALSE(r.has_value()) << "the failing step was never taken";
      } catch (const Killed&) {
        killed = true;
      }
      std::string taken;
      for (const auto& s : run.taken) taken += s + "; ";
      SCOPED_TRACE("steps taken: " + taken);
      const bool lone = !fsys::exists(*sibling(game(), "old")) && !fsys::exists(*sibling(game(), "new"));
      if (install::state_aside(Branch::Prod) && lone && fsys::exists(game())) {
        EXPECT_EQ(tree_version(), "2.0") << "a record aside beside a lone game folder that it does not describe";
      }

      Run next{"", std::nullopt, {}};
      auto finished = finish_interrupted_install(game(), state_file_record(Branch::Prod), steps(next));
      ASSERT_TRUE(finished.has_value()) << finished.error().message();
      EXPECT_FALSE(install::state_aside(Branch::Prod));
      // The tree found and the version its state file names: the old ones or the new ones.
      const std::string before = c.update ? "1.0" : "", found = tree_version(), recorded = recorded_version();
      EXPECT_TRUE(found == recorded && (found == before || found == "2.0")) << found << " recorded as " << recorded;
      if (!killed) {
        EXPECT_EQ(found, before) << "a failed run leaves what was there";
        break;
      }
    }
  }
}

// A state file put aside beside a game folder with nothing beside it is either a first install
// whose swap was done or a record a run failed to drop over the tree it left in place: the start
// tells them by the files each state lists, and when the tree cannot tell, keeps the current state.
TEST(StartupRepair, RecordsAsideOnlyTheStateOfTheTreeFound) {
  const install::FileManifest v1_files{{"bin/game", 2}, {"old.txt", 3}}, v2_files{{"bin/game", 2}, {"new.txt", 3}};
  struct Case {
    const char* name;
    const char* tree;                              // the game folder's release
    std::optional<install::FileManifest> current;  // the current state's files, when there is a state
    const char* current_version;
    install::FileManifest aside;  // the files of release 2.0 put aside
    const char* recorded;         // the current state's version afterwards
  };
  const Case cases[] = {
      {"a first install swapped in", "v2", std::nullopt, "", v2_files, "2.0"},
      {"a first install over a state whose game folder was removed", "v2", v1_files, "1.0", v2_files, "2.0"},
      {"a first install over a state that lists no files", "v2", install::FileManifest{}, "1.0", v2_files, "2.0"},
      {"the old tree left in place", "v1", v1_files, "1.0", v2_files, "1.0"},
      {"the old tree of a release of the same files and sizes", "v1", v1_files, "1.0", v1_files, "1.0"},
  };
  Runtime runtime;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brimvale::testing::TempHome home;
    const auto game = install::game_dir(Branch::Prod);
    spit(game / "bin/game", c.tree);
    spit(game / (std::string_view(c.tree) == "v1" ? "old.txt" : "new.txt"), "abc");
    install::InstalledState state{c.current_version, "macos-universal", game.string(), "2026-01-01T00:00:00Z",
                                  c.current};
    if (c.current && c.current->empty()) state.file_manifest.reset();
    if (*c.current_version) {
      ASSERT_TRUE(install::write_state(Branch::Prod, state));
    }
    state.installed_version = "2.0";
    state.file_manifest = c.aside;
    ASSERT_TRUE(install::put_state_aside(Branch::Prod, state));

    finish_interrupted_installs_at_startup(runtime);
    auto now = install::read_state(Branch::Prod);
    ASSERT_TRUE(now && *now);
    EXPECT_EQ((*now)->installed_version, c.recorded);
    EXPECT_FALSE(install::state_aside(Branch::Prod));
    EXPECT_EQ(slurp(game / "bin/game"), c.tree);
  }
}

TEST(Sibling, NameWithSuffix) {
  EXPECT_EQ(sibling("/r/Game", "new"), fsys::path("/r/Game.new"));
  EXPECT_EQ(sibling("/r/Game-test", "old"), fsys::path("/r/Game-test.old"));
  EXPECT_EQ(sibling("/", "new"), std::nullopt);
  EXPECT_EQ(sibling("/r/..", "new"), std::nullopt);
  InstallRecord none{[](auto) -> std::expected<void, std::string> { return {}; },
                     []() -> std::expected<void, std::string> { return {}; },
                     [] { return false; },
                     [] {},
                     {},
                     {},
                     {}};
  auto r = extract_atomic("/nowhere.zip", "/", none);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "destination has no parent / file_name: /");
}

}  // namespace
}  // namespace brimvale::update
