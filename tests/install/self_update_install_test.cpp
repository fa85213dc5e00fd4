// Putting a launcher update in place: the executable is replaced only by bytes whose hash is the
// one the signature check vouched for, read from the staging file's open descriptor whatever its
// name holds by then; and one update attempt at a time holds the update lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "selfupdate/errors.h"
#include "selfupdate/install.h"
#include "selfupdate/staging.h"
#include "blake2b.h"
#include "temp_home.h"

namespace brimvale::selfupdate {
namespace {

using brimvale::testing::slurp;
using brimvale::testing::spit;

using brimvale::testing::blake2b;
TEST(SelfUpdateInstall, OnlyTheVerifiedBytesTakeTheExecutablesPlace) {
  brimvale::testing::TempHome home;
  // A package of a few megabytes, not a multiple of the copy's piece size.
  std::string package((5 << 20) + 123, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 131 % 251);
  std::string other = package;
  other[other.size() / 2] ^= 0x01;

  struct Case {
    std::string name;
    std::string staged;             // what the staging file holds when it is installed
    bool link_at_new;               // a link to a file elsewhere stands where ".new" is written
    bool installed;
  };
  const Case cases[] = {
      {"the verified bytes", package, false, true},
      {"the verified bytes, a link where they are written first", package, true, true},
      {"a byte changed since the check", other, false, false},
      {"bytes cut short since the check", package.substr(0, package.size() - 1), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = home.path() / "app";
    std::filesystem::remove_all(dir);
    const auto executable = dir / "brimvale-launcher";
    spit(executable, "the running launcher");
    const auto elsewhere = home.path() / "elsewhere";
    spit(elsewhere, "not the launcher's");
    if (c.link_at_new) std::filesystem::create_symlink(elsewhere, next_executable(executable));
    const auto staging = home.path() / "downloads" / "package.partial";
    spit(staging, c.staged);
    Fd staged(::open(staging.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(staged);
    // The name no longer matters once the file is open.
    std::filesystem::remove(staging);
    spit(staging, "something else");

    auto replaced = replace_executable(executable, staged.get(), blake2b(package));
    EXPECT_EQ(slurp(elsewhere), "not the launcher's");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(next_executable(executable))));
    if (c.installed) {
      ASSERT_TRUE(replaced) << replaced.error();
      EXPECT_TRUE(slurp(executable) == package);
      EXPECT_EQ(std::filesystem::status(executable).permissions() & std::filesystem::perms::all,
                static_cast<std::filesystem::perms>(0755));
    } else {
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error(), errors::kPackageChanged);
      EXPECT_EQ(slurp(executable), "the running launcher");
    }
  }
}

TEST(SelfUpdateInstall, OneAttemptHoldsTheUpdateLockAtATime) {
  // Whatever other name the held lock file gets meanwhile (a backup tool's hard link, `cp -al` of
  // the home folder), another attempt finds it held, and the other name stays.
  for (const bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "a second name of the lock file" : "the lock file alone");
    brimvale::testing::TempHome home;
    const auto folder = home.path() / "downloads";
    auto first = UpdateLock::try_take(folder);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    const auto backup = home.path() / "backup" / "launcher-update.lock";
    if (second_name) {
      std::filesystem::create_directories(backup.parent_path());
      std::filesystem::create_hard_link(folder / "launcher-update.lock", backup);
    }
    // Another open of the lock file, as another thread or process makes, finds it held.
    auto second = UpdateLock::try_take(folder);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->has_value());
    first->reset();
    auto third = UpdateLock::try_take(folder);
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(third->has_value());
    if (second_name) {
      EXPECT_TRUE(std::filesystem::equivalent(folder / "launcher-update.lock", backup));
    }
  }
}

}  // namespace
}  // namespace brimvale::selfupdate
