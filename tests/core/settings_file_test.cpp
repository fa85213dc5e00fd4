// Hostile entries in the settings folder: what stands at the settings file's name or at any
// temporary name gets an error or is left alone, never a hang, a huge read or a write elsewhere.
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "file_size_limit.h"
#include "fs/atomic_file.h"
#include "settings/settings.h"
#include "temp_home.h"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using testing::slurp;
using testing::spit;
namespace fsys = std::filesystem;

std::vector<std::string> names_in(const fsys::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fsys::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// What stands at a name, without following a link: its kind and size.
std::pair<mode_t, off_t> entry_at(const fsys::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {0, 0};
  return {st.st_mode & S_IFMT, S_ISREG(st.st_mode) ? st.st_size : 0};
}

// Runs `work` on a thread of its own and returns what it returns. Should it still be held after
// the backstop, the test fails, and the FIFOs given get a writer and a reader, which ends the wait
// of whatever blocks in them.
template <class F>
auto unless_held(F work, const std::vector<fsys::path>& fifos = {}) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "held for a minute by what stands in the folder";
    for (const auto& fifo : fifos) ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
  }
  return done.get();
}

long peak_memory_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A write that fails at any step (the content cannot be written, the content's producer throws,
// the rename is refused) leaves the file it was to replace as it was and nothing else behind: the
// temporary file it made is its own and goes again. The same for the install's write aside, whose
// stable name keeps what it held.
TEST(AtomicFile, AFailedWriteLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<std::expected<void, std::string>(const fsys::path& target, const fsys::path& tmp)> write;
    std::string error;  // empty: an exception passes through
  };
  const auto content = std::string(100, 'n');
  const auto replace = [&](const fsys::path& target, const fsys::path& tmp) {
    return fs::replace_file(target, tmp, content);
  };
  const auto throwing = [](const fs::Pieces& write) {
    write("half of it");
    throw std::runtime_error("no more");
  };
  const Case cases[] = {
      {"the disk refuses the content", [&](const fsys::path& target, const fsys::path& tmp) {
         testing::FileSizeLimit limit(16);
         return replace(target, tmp);
       }, "File too large (os error 27)"},
      {"the disk refuses the content put aside", [&](const fsys::path&, const fsys::path& tmp) {
         testing::FileSizeLimit limit(16);
         return fs::write_aside(tmp, [&](const fs::Pieces& write) { write(content); });
       }, "File too large (os error 27)"},
      {"the producer throws", [&](const fsys::path& target, const fsys::path& tmp) {
         return fs::replace_file(target, tmp, throwing);
       }, ""},
      {"the producer of the content put aside throws", [&](const fsys::path&, const fsys::path& tmp) {
         return fs::write_aside(tmp, throwing);
       }, ""},
      {"the rename is refused", [&](const fsys::path& target, const fsys::path& tmp) {
         fsys::remove(target);
         fsys::create_directories(target / "child");  // a file cannot replace a folder that holds something
         return replace(target, tmp);
       }, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    const auto target = home.path() / "state.json", tmp = home.path() / "state.json.tmp";
    ASSERT_TRUE(fs::replace_file(target, tmp, "old"));
    ASSERT_TRUE(fs::write_aside(tmp, [](const fs::Pieces& write) { write("old aside"); }));
    const auto names = names_in(home.path());
    EXPECT_EQ(names, (std::vector<std::string>{"state.json", "state.json.tmp"}));
    if (c.error.empty()) {
      EXPECT_THROW((void)c.write(target, tmp), std::runtime_error);
    } else {
      auto r = c.write(target, tmp);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(names_in(home.path()), names);
    if (fsys::is_regular_file(target)) {
      EXPECT_EQ(slurp(target), "old");
    }
    EXPECT_EQ(slurp(tmp), "old aside");
  }
}

// The install's state put aside goes to a stable name that the next start looks for: whatever
// lies there (a link to a file elsewhere, a FIFO, a stale half-written state) is replaced whole,
// never written through or waited on.
TEST(AtomicFile, WhatLiesAsideIsReplacedNotWrittenThrough) {
  const auto victim_text = std::string("a file of the player's");
  for (const char* what : {"link", "FIFO", "stale"}) {
    SCOPED_TRACE(what);
    testing::TempHome home;
    const auto target = home.path() / "state.json", tmp = home.path() / "state.json.tmp";
    const auto victim = home.path() / "victim";
    spit(victim, victim_text);
    if (what == std::string("link")) fsys::create_symlink(victim, tmp);
    if (what == std::string("FIFO")) {
      ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
    }
    if (what == std::string("stale")) spit(tmp, "{\"installed_ver");
    auto r = unless_held([&] { return fs::write_aside(tmp, [](const fs::Pieces& write) { write("new"); }); }, {tmp});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(entry_at(tmp), std::make_pair(mode_t{S_IFREG}, off_t{3}));
    EXPECT_EQ(slurp(tmp), "new");
    ASSERT_TRUE(fs::put_in_place(tmp, target));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(victim), victim_text);
    EXPECT_EQ(names_in(home.path()), (std::vector<std::string>{"state.json", "victim"}));
  }
}

// Anything at the settings file's name but a regular file of at most 1 MiB is refused before a
// byte of it is read: reads give the defaults at once and changes fail with an error that names
// the fault, whatever stands there stays as it was, and the memory of the process does not grow
// with the size of what stands there.
TEST(SettingsFile, AnythingButASmallRegularFileIsRefusedAtOnce) {
  constexpr std::size_t kLimit = 1024 * 1024;
  const std::string not_regular = "I/O error: launcher_settings.json is not a regular file";
  const std::string too_large = "I/O error: launcher_settings.json is larger than 1048576 bytes";
  struct Case {
    const char* what;
    std::function<void(const fsys::path&)> make;
    std::string error;  // empty: the file is read
  };
  const auto padded = [](std::size_t size) {
    return [size](const fsys::path& p) { spit(p, std::string("{}") + std::string(size - 2, ' ')); };
  };
  const Case cases[] = {
      {"a FIFO", [](const fsys::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, not_regular},
      {"a link to a FIFO", [](const fsys::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         fsys::create_symlink(p.string() + ".fifo", p);
       }, not_regular},
      {"a device that never ends", [](const fsys::path& p) { fsys::create_symlink("/dev/zero", p); }, not_regular},
      {"a folder", [](const fsys::path& p) { fsys::create_directory(p); }, not_regular},
      {"a 300 MB file", [](const fsys::path& p) {
         spit(p, "{}");
         fsys::resize_file(p, 300'000'000);  // sparse: no disk space taken
       }, too_large},
      {"a file of one byte over 1 MiB", padded(kLimit + 1), too_large},
      {"a file of exactly 1 MiB", padded(kLimit), ""},
  };
  const long memory_before = peak_memory_kib();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    const auto path = settings::settings_path();
    fsys::create_directories(path.parent_path());
    c.make(path);
    const auto before = entry_at(path);
    const std::vector<fsys::path> fifos = {path, path.string() + ".fifo"};
    auto read = unless_held([] { return settings::read_checked(); }, fifos);
    auto changed = unless_held([] { return settings::update([](LauncherSettings& s) { s.branch = Branch::Test; }); },
                               fifos);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value());
      EXPECT_TRUE(changed.has_value());
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), c.error);
    EXPECT_EQ(unless_held([] { return settings::read(); }, fifos), LauncherSettings{});
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message(), c.error);
    EXPECT_EQ(entry_at(path), before) << "what stands there is left as it was";
  }
  EXPECT_LT(peak_memory_kib() - memory_before, 16 * 1024) << "KiB more at the peak than before the reads";
}

}  // namespace
}  // namespace brimvale
