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

// Whatever lies at "launcher_settings.json.tmp" (a FIFO, a link to a file elsewhere, a link to a
// name not yet taken, a folder, a stale file) is neither opened nor followed nor replaced: the
// change is written, the file a link points at stays as it was and no file appears where a
// dangling link points. No other name is left in the folder.
TEST(SettingsFile, NothingAtTheOldTemporaryNameMatters) {
  const auto victim_text = std::string("a file of the player's, not the launcher's");
  struct Case {
    const char* what;
    std::function<void(const fsys::path& tmp, const fsys::path& victim)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const fsys::path& tmp, const fsys::path&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); }},
      {"a link to a file", [](const fsys::path& tmp, const fsys::path& victim) { fsys::create_symlink(victim, tmp); }},
      {"a link to a name not yet taken",
       [](const fsys::path& tmp, const fsys::path& victim) { fsys::create_symlink(victim.string() + ".new", tmp); }},
      {"a folder", [](const fsys::path& tmp, const fsys::path&) { fsys::create_directory(tmp); }},
      {"a stale file", [](const fsys::path& tmp, const fsys::path&) { spit(tmp, "{\"branch\":"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    const auto path = settings::settings_path();
    const auto tmp = path.parent_path() / "launcher_settings.json.tmp";
    const auto victim = home.path() / "victim";
    spit(victim, victim_text);
    fsys::create_directories(path.parent_path());
    c.make(tmp, victim);
    const auto tmp_before = entry_at(tmp);
    for (int i = 1; i <= 3; ++i) {
      auto r = unless_held([i] { return settings::update([i](LauncherSettings& s) { s.last_seen_push_id = i; }); },
                           {tmp});
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(slurp(path), settings::to_text(*r));
    }
    EXPECT_EQ(slurp(victim), victim_text);
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(victim.string() + ".new")));
    EXPECT_EQ(entry_at(tmp), tmp_before);
    EXPECT_EQ(names_in(path.parent_path()), (std::vector<std::string>{"launcher_settings.json",
                                                                       "launcher_settings.json.tmp"}));
  }
}

// Watches a folder and strikes the moment a name with the given start appears in it: puts a link
// to a victim file in its place, or opens what is there and appends to it.
class Striker {
 public:
  enum Blow { Link, Append };
  static constexpr std::string_view kAppended = "\n{\"spoilt\":";
  Striker(fsys::path folder, std::string start, Blow blow, fsys::path victim)
      : folder_(std::move(folder)), start_(std::move(start)), blow_(blow), victim_(std::move(victim)) {
    inotify_ = ::inotify_init1(IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // New files and links appear by IN_CREATE; the striker's own renames (IN_MOVED_TO) are not
    // struck again.
    EXPECT_GE(::inotify_add_watch(inotify_, folder_.c_str(), IN_CREATE), 0);
    // The link is made beforehand beside the folder, and a blow is one rename: no step of its own
    // stands between the name's appearance and the blow.
    staged_ = folder_.parent_path() / "striker-link";
    thread_ = std::thread([this] { run(); });
  }
  ~Striker() {
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    thread_.join();
    ::close(inotify_);
    ::close(stop_);
  }
  int seen() const { return seen_.load(); }

 private:
  void run() {
    alignas(inotify_event) char buf[8192];
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN)) {
      const ssize_t n = ::read(inotify_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (!e->len || !std::string_view(e->name).starts_with(start_)) continue;
        ++seen_;
        strike(folder_ / e->name);
      }
    }
  }
  void strike(const fsys::path& name) {
    if (blow_ == Link) {
      std::error_code ignored;
      fsys::create_symlink(victim_, staged_, ignored);
      ::rename(staged_.c_str(), name.c_str());
      return;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, kAppended.data(), kAppended.size());
    ::close(fd);
  }

  fsys::path folder_;
  std::string start_;
  Blow blow_;
  fsys::path victim_, staged_;
  int inotify_ = -1, stop_ = -1;
  std::atomic<int> seen_{0};
  std::thread thread_;
};

// A watcher that strikes at every temporary name the moment it appears, run after run: the
// victim a link points at is never written, and every change is either written whole or refused
// with the error that says why. A blow that lands before the rename (nearly every one: the content
// is flushed to the disk first) has the change refused and the file left as it was. One that lands
// in the moment between the last look and the rename does what such a process can do to the
// settings file itself (a link to the victim put in place, or bytes appended to the record): the
// change is then refused all the same, unless the bytes came after it was answered.
TEST(SettingsFile, AWatcherStrikingAtEachTemporaryNameNeverRedirectsOrSpoilsAWrite) {
  constexpr int kRuns = 200;
  const std::string victim_text = "a file of the player's", refusal = " was written to or replaced by another process";
  for (const auto blow : {Striker::Link, Striker::Append}) {
    const std::string what = blow == Striker::Link ? "links put in place" : "appends";
    SCOPED_TRACE(what);
    testing::TempHome home;
    const auto path = settings::settings_path();
    const auto victim = home.path() / "victim";
    spit(victim, victim_text);
    ASSERT_TRUE(settings::update([](LauncherSettings&) {}));
    LauncherSettings current;
    int written = 0, refused = 0, in_the_moment = 0;
    {
      Striker striker(path.parent_path(), "launcher_settings.json.", blow, victim);
      for (int i = 1; i <= kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        auto attempted = current;
        attempted.last_seen_push_id = i;
        auto r = settings::update([i](LauncherSettings& s) { s.last_seen_push_id = i; });
        if (r) {
          ++written;
          EXPECT_EQ(*r, attempted);
          current = *r;
        } else {
          ++refused;
          ASSERT_TRUE(r.error().message().ends_with(refusal)) << r.error().message();
        }
        const auto [kind, size] = entry_at(path);
        const auto text = kind == S_IFREG ? slurp(path) : std::string();
        if (kind == S_IFREG && text == settings::to_text(current)) continue;
        // The striker's own doing, in the moment of the rename.
        ++in_the_moment;
        if (blow == Striker::Link) {
          ASSERT_FALSE(r.has_value()) << "a link put in place unseen";
          ASSERT_EQ(kind, mode_t{S_IFLNK});
          EXPECT_EQ(fsys::read_symlink(path), victim);
        } else {
          ASSERT_EQ(text, settings::to_text(attempted) + std::string(Striker::kAppended));
        }
        fsys::remove(path);
        spit(path, settings::to_text(current));
      }
      std::cout << what << ": " << striker.seen() << " names seen, " << written << " changes written, " << refused
                << " refused, " << in_the_moment << " struck in the moment of the rename\n";
    }
    EXPECT_EQ(slurp(victim), victim_text);
  }
}

}  // namespace
}  // namespace brimvale
