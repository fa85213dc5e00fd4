// Putting a launcher update in place: the executable is replaced only by bytes whose hash is the
// one the signature check vouched for, read from the staging file's open descriptor whatever its
// name holds by then, and hashed as the new file holds them, whatever another process did to it;
// and one update attempt at a time holds the update lock.
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Each case once with the new file written without a name and once under its name, the way taken
// where the file system has no unnamed files.
template <class Case, std::size_t N>
std::vector<std::pair<NextFile, Case>> in_both_forms(const Case (&cases)[N]) {
  std::vector<std::pair<NextFile, Case>> all;
  for (const auto form : {NextFile::Unnamed, NextFile::Named})
    for (const auto& c : cases) all.emplace_back(form, c);
  return all;
}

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
  for (const auto& [form, c] : in_both_forms(cases)) {
    SCOPED_TRACE(c.name + (form == NextFile::Named ? ", written under its name" : ""));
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

    auto replaced = replace_executable(executable, staged.get(), blake2b(package), form);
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

// Writes all of `bytes` into `fd`, however long the reader on the other end takes.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // the reader is gone: the install ended
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

TEST(SelfUpdateInstall, AProcessThatOpensTheNewFileDuringTheCopyChangesNothingInstalled) {
  // Another process of the user opens "<executable>.new" by its name while the copy is under way
  // and adds to it. The staged bytes come through a pipe, so the copy waits, half done, for the
  // test: it is under way for certain once the pipe has taken far more than it holds.
  std::signal(SIGPIPE, SIG_IGN);  // a copy that fails early must not end the test
  std::string package((3 << 20) + 77, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 131 % 251);
  const std::string_view first_part = std::string_view(package).substr(0, 1 << 20);

  struct Case {
    std::string name;
    NextFile form;
    bool reachable;  // whether the name is there to be opened during the copy
  };
  const Case cases[] = {
      {"written without a name", NextFile::Unnamed, false},
      {"written under its name, where the file system has no unnamed files", NextFile::Named, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brimvale::testing::TempHome home;
    const auto executable = home.path() / "app" / "brimvale-launcher";
    spit(executable, "the running launcher");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Fd reader(ends[0]), writer(ends[1]);
    std::expected<void, std::string> replaced;
    std::thread install([&, staged = std::move(reader)] {
      replaced = replace_executable(executable, staged.get(), blake2b(package), c.form);
    });
    write_all(writer.get(), first_part);
    Fd other(::open(next_executable(executable).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    EXPECT_EQ(static_cast<bool>(other), c.reachable);
    // Past the end the copy writes to: whenever the copy gets there, these bytes stay.
    if (other) {
      EXPECT_EQ(::pwrite(other.get(), "tampered", 8, static_cast<off_t>(package.size())), 8);
    }
    write_all(writer.get(), std::string_view(package).substr(first_part.size()));
    writer = Fd();
    install.join();

    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(next_executable(executable))));
    if (c.reachable) {
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error(), errors::kPackageChanged);
      EXPECT_EQ(slurp(executable), "the running launcher");
    } else {
      ASSERT_TRUE(replaced) << replaced.error();
      EXPECT_TRUE(slurp(executable) == package) << "the installed launcher is not the verified bytes";
    }
  }
}

TEST(SelfUpdateInstall, AFolderWhereTheNewFileIsNamedIsRemovedOnlyWhenEmpty) {
  const std::string package = "\x7f" "ELF and the rest of a launcher";
  struct Case {
    std::string name;
    bool holds_a_file;
  };
  const Case cases[] = {{"an empty folder", false}, {"a folder holding a file", true}};
  for (const auto& [form, c] : in_both_forms(cases)) {
    SCOPED_TRACE(c.name + (form == NextFile::Named ? ", written under its name" : ""));
    brimvale::testing::TempHome home;
    const auto executable = home.path() / "app" / "brimvale-launcher";
    spit(executable, "the running launcher");
    const auto next = next_executable(executable);
    std::filesystem::create_directories(next);
    if (c.holds_a_file) spit(next / "notes.txt", "the user's");
    const auto staging = home.path() / "package";
    spit(staging, package);
    Fd staged(::open(staging.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(staged);

    auto replaced = replace_executable(executable, staged.get(), blake2b(package), form);
    if (c.holds_a_file) {
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error(), "the launcher cannot update itself: " + next.string() +
                                      " is a folder that is not empty; move it out of the way");
      EXPECT_EQ(slurp(next / "notes.txt"), "the user's");
      EXPECT_EQ(slurp(executable), "the running launcher");
    } else {
      ASSERT_TRUE(replaced) << replaced.error();
      EXPECT_EQ(slurp(executable), package);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(next)));
    }
  }
}

}  // namespace
}  // namespace brimvale::selfupdate
