// Putting a launcher update in place: the executable is replaced only by bytes whose hash is the
// one the signature check vouched for, read from the staging file's open descriptor whatever its
// name holds by then, and hashed again at the executable's path after the swap, whatever another
// process did meanwhile, the previous launcher put back when that fails; and one update attempt at
// a time holds the update lock, whatever stands at its name.
#include <barrier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <grp.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "fs/os_error.h"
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

// How the update is put in place: the new file written without a name or (where the file system
// has no unnamed files) under its name, and the previous launcher kept by a swap of the two names
// or (where the file system cannot swap) by a second name.
struct Way {
  NextFile form;
  KeepPrevious keep;
  std::string text() const {
    return std::string(form == NextFile::Named ? "written under its name" : "written without a name") +
           (keep == KeepPrevious::Linked ? ", the previous launcher linked aside" : ", swapped in");
  }
};
constexpr Way kWays[] = {{NextFile::Unnamed, KeepPrevious::Exchanged},
                         {NextFile::Named, KeepPrevious::Exchanged},
                         {NextFile::Unnamed, KeepPrevious::Linked},
                         {NextFile::Named, KeepPrevious::Linked}};

// Each case in each way.
template <class Case, std::size_t N>
std::vector<std::pair<Way, Case>> in_every_way(const Case (&cases)[N]) {
  std::vector<std::pair<Way, Case>> all;
  for (const auto& way : kWays)
    for (const auto& c : cases) all.emplace_back(way, c);
  return all;
}

std::string package_of(std::size_t size) {
  std::string package(size, '\0');
  for (std::size_t i = 0; i < size; ++i) package[i] = static_cast<char>(i * 131 % 251);
  return package;
}

bool stands(const std::filesystem::path& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process that has become the unprivileged user 65534 (root passes the mode
// bits by; an ordinary user does not), and returns its report: empty when everything it checked
// held, else what failed.
std::string as_nobody(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string report = "could not become user 65534";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
        ::setresuid(kNobody, kNobody, kNobody) == 0) {
      ::prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self/fd stays its own to open
      try {
        report = body();
      } catch (const std::exception& e) {  // never back into the test runner's hands
        report = e.what();
      }
    }
    for (std::string_view rest = report; !rest.empty();) {
      const ssize_t n = ::write(ends[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    return "no child";
  }
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: " + report;
  return report;
}

// A fresh folder in memory (/dev/shm) where the system has one, else in /tmp, removed with its
// owner: the races below run hundreds of installs, each of which flushes to disk where there is one.
class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    std::string tmpl = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                           ? "/dev/shm/brimvale-test-XXXXXX"
                           : "/tmp/brimvale-test-XXXXXX";
    if (::mkdtemp(tmpl.data())) root_ = tmpl;
    EXPECT_FALSE(root_.empty());
  }
  ~Scratch() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A folder in `parent` that user 65534 owns (and can reach).
std::filesystem::path nobodys_folder(const std::filesystem::path& parent, const std::string& name) {
  std::filesystem::permissions(parent, static_cast<std::filesystem::perms>(0755));
  const auto folder = parent / name;
  std::filesystem::create_directories(folder);
  EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  return folder;
}

TEST(SelfUpdateInstall, OnlyTheVerifiedBytesTakeTheExecutablesPlace) {
  brimvale::testing::TempHome home;
  // A package of a few megabytes, not a multiple of the copy's piece size.
  const std::string package = package_of((5 << 20) + 123);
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
  for (const auto& [way, c] : in_every_way(cases)) {
    SCOPED_TRACE(c.name + ", " + way.text());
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

    auto replaced = replace_executable(executable, staged.get(), blake2b(package), way.form, way.keep);
    EXPECT_EQ(slurp(elsewhere), "not the launcher's");
    EXPECT_FALSE(stands(next_executable(executable)));
    EXPECT_FALSE(stands(previous_executable(executable)));
    if (c.installed) {
      ASSERT_TRUE(replaced) << replaced.error();
      EXPECT_TRUE(slurp(executable) == package);
      // Read-only: written through the installing descriptor alone (it was 0755 before the file
      // was made read-only from its creation).
      EXPECT_EQ(std::filesystem::status(executable).permissions() & std::filesystem::perms::all,
                static_cast<std::filesystem::perms>(0555));
    } else {
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error(), errors::kPackageChanged);
      EXPECT_TRUE(slurp(executable) == "the running launcher") << "the previous launcher is not back";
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

// What stands at the lock's name before any attempt: made in `path` (inside `home`).
struct AtTheName {
  std::string name;
  std::function<void(const std::filesystem::path& path, const std::filesystem::path& home)> make;
  bool needs_root = false;  // to give a file to another user
};

void owned_by_nobody(const std::filesystem::path& path, mode_t mode) {
  spit(path, "another user's");
  EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
}

const AtTheName kLockable[] = {
    {"nothing", [](auto&, auto&) {}},
    {"a file", [](auto& path, auto&) { spit(path, "kept"); }},
    {"a folder holding a file", [](auto& path, auto&) { spit(path / "notes.txt", "the user's"); }},
    {"a FIFO", [](auto& path, auto&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    {"another name of a file elsewhere",
     [](auto& path, auto& home) {
       spit(home / "elsewhere", "kept");
       std::filesystem::create_directories(path.parent_path());
       std::filesystem::create_hard_link(home / "elsewhere", path);
     }},
    {"another user's file, mode 0600", [](auto& path, auto&) { owned_by_nobody(path, 0600); }, true},
    {"another user's file, mode 0644", [](auto& path, auto&) { owned_by_nobody(path, 0644); }, true},
};

// What lstat says of `path`: the type, owner and mode, and the bytes of a file or of the folder's
// file; compared before and after, nothing the lock did may show.
std::string described(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  auto text = fmt::format("type {:o} owner {} mode {:o} links {}", st.st_mode & S_IFMT, st.st_uid, st.st_mode & 07777,
                          st.st_nlink);
  if (S_ISREG(st.st_mode)) text += " holding " + slurp(path);
  if (S_ISDIR(st.st_mode)) text += " holding " + slurp(path / "notes.txt");
  return text;
}

TEST(SelfUpdateLock, TwoAttemptsNeverBothHoldItWhateverStandsAtItsName) {
  // Two attempts (two opens, which flock(2) excludes as it does two processes) try together, again
  // and again: one holds it and the other is told an update is under way, every time; what stands
  // there is neither removed nor changed. Under 0.5 s.
  constexpr int kRounds = 500;
  for (const auto& at : kLockable) {
    SCOPED_TRACE(at.name);
    if (at.needs_root && ::geteuid() != 0) continue;
    brimvale::testing::TempHome home;
    const auto folder = home.path() / "downloads";
    const auto path = folder / "launcher-update.lock";
    std::filesystem::create_directories(folder);
    at.make(path, home.path());
    const auto before = described(path);

    enum Outcome : char { Held = 'h', Busy = 'b', Failed = 'f' };
    std::vector<std::array<char, 2>> outcomes(kRounds);
    std::vector<std::string> errors_seen;
    std::mutex errors_mutex;
    std::barrier together(2);
    auto attempt = [&](int who) {
      for (int round = 0; round < kRounds; ++round) {
        together.arrive_and_wait();
        auto taken = UpdateLock::try_take(folder);
        outcomes[round][who] = !taken ? Failed : *taken ? Held : Busy;
        if (!taken) {
          std::lock_guard lock(errors_mutex);
          errors_seen.push_back(taken.error());
        }
        together.arrive_and_wait();  // both have tried before either lets go
      }
    };
    std::thread other(attempt, 1);
    attempt(0);
    other.join();

    EXPECT_EQ(errors_seen, std::vector<std::string>{});
    int wrong = 0;
    for (const auto& [first, second] : outcomes)
      wrong += !((first == Held && second == Busy) || (first == Busy && second == Held));
    EXPECT_EQ(wrong, 0) << "rounds without exactly one holder and one told an update is under way";
    if (at.name == "nothing") {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      EXPECT_EQ(described(path),
                fmt::format("type {:o} owner {} mode {:o} links 1 holding ", S_IFREG, ::geteuid(), 0644 & ~mask));
    } else {
      EXPECT_EQ(described(path), before);
    }
  }
}

TEST(SelfUpdateLock, ALinkOrASocketAtItsNameIsNamedAndLeftWhereItIs) {
  // Neither can be locked where it stands, and nothing another attempt may hold is ever removed:
  // the error names the path and asks the user to remove it. (A link used to be removed.)
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> make;
    std::string what;
  };
  const Case cases[] = {
      {"a link to a file",
       [](auto& path, auto& elsewhere) { std::filesystem::create_symlink(elsewhere / "kept", path); },
       "a symbolic link"},
      {"a link to a folder",
       [](auto& path, auto& elsewhere) { std::filesystem::create_directory_symlink(elsewhere, path); },
       "a symbolic link"},
      {"a dangling link",
       [](auto& path, auto& elsewhere) { std::filesystem::create_symlink(elsewhere / "none", path); },
       "a symbolic link"},
      {"a socket",
       [](auto& path, auto&) {
         Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
         ASSERT_EQ(::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
       },
       "a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brimvale::testing::TempHome home;
    const auto folder = home.path() / "downloads";
    const auto path = folder / "launcher-update.lock";
    const auto elsewhere = home.path() / "elsewhere";
    spit(elsewhere / "kept", "not the launcher's");
    std::filesystem::create_directories(folder);
    c.make(path, elsewhere);
    const auto before = described(path);
    auto taken = UpdateLock::try_take(folder);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "the launcher cannot update itself: " + path.string() +
                                 " cannot serve as its update lock (" + c.what + "); remove it");
    EXPECT_EQ(described(path), before);
    EXPECT_EQ(slurp(elsewhere / "kept"), "not the launcher's");
    EXPECT_FALSE(stands(elsewhere / "none"));
  }
}

TEST(SelfUpdateLock, ALockFileOfAnotherUserLocksReadOnlyOrSaysToRemoveIt) {
  // Left by a run under sudo that kept HOME: readable, it serves read-only (and still excludes);
  // unreadable, the error names it and says to remove it.
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  brimvale::testing::TempHome home;
  std::filesystem::permissions(home.path(), static_cast<std::filesystem::perms>(0755));
  const auto folder = home.path() / "downloads";
  const auto path = folder / "launcher-update.lock";
  std::filesystem::create_directories(folder);
  spit(path, "");
  auto attempt = [&] {
    return as_nobody([&]() -> std::string {
      auto taken = UpdateLock::try_take(folder);
      if (!taken) return taken.error();
      return *taken ? "held" : "busy";
    });
  };
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(attempt(), "the launcher cannot update itself: " + path.string() +
                           " cannot serve as its update lock (Permission denied (os error 13)); remove it");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(attempt(), "held");
  {
    auto root_holds = UpdateLock::try_take(folder);
    ASSERT_TRUE(root_holds && *root_holds);
    EXPECT_EQ(attempt(), "busy");
  }
  EXPECT_EQ(described(path), "type 100000 owner 0 mode 644 links 1 holding ");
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

// How another process of the user reaches the new file: by its name, or through the installing
// process's open descriptor in /proc/<pid>/fd (here the test's own process, so /proc/self/fd).
enum class Reach { Name, Proc };

// Opens the file being written beside `executable` for writing, the way `reach` says; -1 with errno.
int open_new_file(const std::filesystem::path& executable, Reach reach) {
  const auto next = next_executable(executable);
  if (reach == Reach::Name) return ::open(next.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  // The descriptor whose file is in the executable's folder: "<folder>/#<inode> (deleted)" while it
  // has no name, "<folder>/<name>.new" once it has.
  const auto prefix = executable.parent_path().string() + "/";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;
    const auto target = std::filesystem::read_symlink(entry.path(), gone).string();
    if (gone || !target.starts_with(prefix)) continue;
    if (target.starts_with(prefix + "#") || target == next.string())
      return ::open(entry.path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  errno = ENOENT;
  return -1;
}

struct DuringTheCopy {
  int opened_errno;  // 0 when the file being written could be opened for writing
  std::expected<void, std::string> replaced;
};

// When the party that opened the file writes to it: at once, or only once the install has ended
// (a descriptor kept open across the checks, for a write that no hash taken before it can see).
enum class Write { AtOnce, Later };

// Installs `package` over `executable` while another party opens the file being written, halfway
// through the copy, and appends to it. The staged bytes come through a pipe, so the copy waits,
// half done, for the test: it is under way for certain once the pipe has taken far more than it
// holds.
DuringTheCopy open_during_the_copy(const std::filesystem::path& executable, const std::string& package, Way way,
                                   Reach reach, Write write = Write::AtOnce) {
  std::signal(SIGPIPE, SIG_IGN);  // a copy that fails early must not end the test
  const std::string_view first_part = std::string_view(package).substr(0, 1 << 20);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {errno, std::unexpected(std::string("no pipe"))};
  Fd reader(ends[0]), writer(ends[1]);
  DuringTheCopy result{};
  std::thread install([&, staged = std::move(reader)] {
    result.replaced = replace_executable(executable, staged.get(), blake2b(package), way.form, way.keep);
  });
  write_all(writer.get(), first_part);
  Fd other(open_new_file(executable, reach));
  result.opened_errno = other ? 0 : errno;
  // Past the end the copy writes to: whenever the copy gets there, these bytes stay. Held open
  // until the install has ended.
  auto tamper = [&] {
    if (other) (void)!::pwrite(other.get(), "tampered", 8, static_cast<off_t>(package.size()));
  };
  if (write == Write::AtOnce) tamper();
  write_all(writer.get(), std::string_view(package).substr(first_part.size()));
  writer = Fd();
  install.join();
  if (write == Write::Later) tamper();
  return result;
}

// Whether the file system under `folder` grants leases, by which the check after the swap learns
// of a descriptor still open for writing (none on some network file systems).
bool leases_granted(const std::filesystem::path& folder) {
  const auto probe = folder / "lease-probe";
  spit(probe, "");
  Fd fd(::open(probe.c_str(), O_RDONLY | O_CLOEXEC));
  const bool granted = fd && ::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0;
  if (granted) ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
  std::filesystem::remove(probe);
  return granted;
}

TEST(SelfUpdateInstall, AProcessThatOpensTheNewFileDuringTheCopyChangesNothingInstalled) {
  // Root passes the read-only mode by, and is stopped by the check after the swap: a write before
  // it shows in the hash, a descriptor kept open for a write after it is seen open (the later
  // write then lands in the refused file). An ordinary user cannot open the file for writing at
  // all (the test as user 65534 below).
  const bool root = ::geteuid() == 0;
  const std::string package = package_of((3 << 20) + 77);
  for (const auto& way : kWays) {
    for (const auto reach : {Reach::Name, Reach::Proc}) {
      for (const auto write : {Write::AtOnce, Write::Later}) {
        SCOPED_TRACE(way.text() + (reach == Reach::Proc ? ", opened through /proc" : ", opened by its name") +
                     (write == Write::Later ? ", written once the install has ended" : ", written at once"));
        // Without a name the file cannot be opened by one.
        const bool reachable = root && (reach == Reach::Proc || way.form == NextFile::Named);
        brimvale::testing::TempHome home;
        const auto executable = home.path() / "app" / "brimvale-launcher";
        spit(executable, "the running launcher");
        if (write == Write::Later && !leases_granted(executable.parent_path())) {
          std::printf("no leases on this file system: the later write is not checked\n");
          continue;
        }
        auto [opened_errno, replaced] = open_during_the_copy(executable, package, way, reach, write);

        EXPECT_EQ(opened_errno == 0, reachable) << fs::os_error_text(opened_errno);
        EXPECT_FALSE(stands(next_executable(executable)));
        EXPECT_FALSE(stands(previous_executable(executable)));
        if (reachable) {
          ASSERT_FALSE(replaced);
          EXPECT_EQ(replaced.error(), errors::kPackageChanged);
          EXPECT_TRUE(slurp(executable) == "the running launcher") << "the previous launcher is not back";
        } else {
          ASSERT_TRUE(replaced) << replaced.error();
          EXPECT_TRUE(slurp(executable) == package) << "the installed launcher is not the verified bytes";
        }
      }
    }
  }
}

// Another process of the user that watches the executable's folder (inotify) and strikes the moment
// "<executable>.new" first appears there.
class Watcher {
 public:
  enum class Strike {
    Append,          // opens it and appends, then closes it
    AppendAndHold,   // opens it and appends, and keeps it open until the install has ended
    AppendThroughProc,  // opens the installing process's descriptor of it, through /proc, and appends
    RenameOver,      // renames a file of its own over it
  };
  static constexpr Strike kStrikes[] = {Strike::Append, Strike::AppendAndHold, Strike::AppendThroughProc,
                                        Strike::RenameOver};
  static std::string text(Strike strike) {
    switch (strike) {
      case Strike::Append: return "appends";
      case Strike::AppendAndHold: return "appends and holds it open";
      case Strike::AppendThroughProc: return "appends through /proc";
      case Strike::RenameOver: return "renames its own file over it";
    }
    return "";
  }

  Watcher(const std::filesystem::path& executable, Strike strike)
      : executable_(executable), strike_(strike), inotify_(::inotify_init1(IN_CLOEXEC)),
        stop_(::eventfd(0, EFD_CLOEXEC)) {
    // Watching before the install starts: the first event is the name's first appearance.
    EXPECT_GE(::inotify_add_watch(inotify_.get(), executable.parent_path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    if (strike == Strike::RenameOver) spit(decoy(), "the watcher's own bytes");
    thread_ = std::thread([this] { run(); });
  }
  ~Watcher() { finish(); }

  // Ends the watch (and lets go of a held file); the file the strike opened for writing, if any.
  std::optional<std::pair<dev_t, ino_t>> finish() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_.get(), &one, sizeof one);
      thread_.join();
    }
    return opened_;
  }
  std::filesystem::path decoy() const { return executable_.parent_path() / "decoy"; }

 private:
  // Waits for the name, or for the end of the watch; whether the name appeared.
  bool wait_for_the_name() {
    const auto name = next_executable(executable_).filename().string();
    alignas(inotify_event) char buf[4096];
    for (;;) {
      pollfd fds[] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents) return false;
      const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        if (event->len > 0 && name == event->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void run() {
    if (!wait_for_the_name()) return;
    const auto next = next_executable(executable_);
    if (strike_ == Strike::RenameOver) {
      ::rename(decoy().c_str(), next.c_str());
      return;
    }
    Fd fd(open_new_file(executable_, strike_ == Strike::AppendThroughProc ? Reach::Proc : Reach::Name));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) opened_.emplace(st.st_dev, st.st_ino);
    (void)!::write(fd.get(), "tampered", 8);
    if (strike_ != Strike::AppendAndHold) return;
    pollfd stop{stop_.get(), POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
  }

  std::filesystem::path executable_;
  Strike strike_;
  Fd inotify_;
  Fd stop_;
  std::optional<std::pair<dev_t, ino_t>> opened_;
  std::thread thread_;
};

// Runs `rounds` installs of `package` in each way against each strike in `strikes`, the watcher
// striking once per round; the report of what went wrong ("" when nothing did). Every round must
// end with the verified bytes installed and success, or with the package-changed error and the
// previous launcher back in place, byte for byte. `unreachable` asks more: the watcher never opens
// the installed file for writing, and every round succeeds.
template <std::size_t N>
std::string race_the_watcher(const std::filesystem::path& folder, const Watcher::Strike (&strikes)[N], int rounds,
                             bool unreachable, int* refused = nullptr) {
  const std::string package = package_of((64 << 10) + 5);
  const auto verified = blake2b(package);
  const auto executable = folder / "app" / "brimvale-launcher";
  const auto staging = folder / "package";
  spit(staging, package);
  for (const auto strike : strikes) {
    for (const auto& way : kWays) {
      for (int round = 0; round < rounds; ++round) {
        const auto where = fmt::format("{}, {}, round {}: ", Watcher::text(strike), way.text(), round);
        std::error_code ec;
        std::filesystem::remove_all(executable.parent_path(), ec);
        spit(executable, "the running launcher");
        Fd staged(::open(staging.c_str(), O_RDONLY | O_CLOEXEC));
        if (!staged) return where + "no staging file";
        Watcher watcher(executable, strike);
        auto replaced = replace_executable(executable, staged.get(), verified, way.form, way.keep);
        const auto opened = watcher.finish();
        const auto installed = slurp(executable);
        if (stands(previous_executable(executable))) return where + "the previous launcher was left aside";
        if (replaced) {
          if (installed != package) return where + "success, with other bytes installed";
          struct stat st {};
          // What it may open is the previous launcher, a file of the user's that the swap put under
          // the watched name: never the installed one.
          if (unreachable && opened && ::stat(executable.c_str(), &st) == 0 &&
              *opened == std::pair(st.st_dev, st.st_ino))
            return where + "the watcher opened the installed file for writing";
        } else {
          if (replaced.error() != errors::kPackageChanged) return where + "failed otherwise: " + replaced.error();
          if (installed != "the running launcher") return where + "refused, without the previous launcher back";
          if (unreachable) return where + "refused, where nothing could reach the file";
          if (refused) ++*refused;
        }
      }
    }
  }
  return "";
}

TEST(SelfUpdateInstall, AWatcherThatStrikesTheMomentTheNewNameAppearsNeverGetsOtherBytesInstalled) {
  // As the test runs (root, as in CI, where the mode bits stop nothing): the check at the
  // executable's path after the swap refuses what the watcher did, and puts the previous launcher
  // back. 640 rounds in memory, 80 on the disk; about 3 s in all.
  int refused = 0;
  Scratch memory;
  EXPECT_EQ(race_the_watcher(memory.path(), Watcher::kStrikes, 40, false, &refused), "");
  brimvale::testing::TempHome home;
  EXPECT_EQ(race_the_watcher(home.path(), Watcher::kStrikes, 5, false, &refused), "");
  std::printf("%d of %d rounds refused what the watcher did\n", refused, 45 * 4 * 4);
}

TEST(SelfUpdateInstall, AnOrdinaryUserCannotOpenTheNewFileForWritingAtAll) {
  // The read-only mode from the file's creation: neither by its name nor through /proc, neither
  // during the copy nor the moment it is named. Every install succeeds.
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  Scratch scratch;
  const auto folder = nobodys_folder(scratch.path(), "nobody");
  const std::string package = package_of((3 << 20) + 77);
  const auto report = as_nobody([&]() -> std::string {
    for (const auto& way : kWays) {
      for (const auto reach : {Reach::Name, Reach::Proc}) {
        const auto executable = folder / "during-the-copy" / "brimvale-launcher";
        std::error_code ec;
        std::filesystem::remove_all(executable.parent_path(), ec);
        spit(executable, "the running launcher");
        auto [opened_errno, replaced] = open_during_the_copy(executable, package, way, reach);
        const auto where = way.text() + (reach == Reach::Proc ? ", through /proc: " : ", by its name: ");
        if (way.form == NextFile::Named || reach == Reach::Proc) {
          if (opened_errno != EACCES) return where + "opened as " + fs::os_error_text(opened_errno);
        }
        if (!replaced) return where + replaced.error();
        if (slurp(executable) != package) return where + "other bytes installed";
      }
    }
    const Watcher::Strike opening[] = {Watcher::Strike::Append, Watcher::Strike::AppendThroughProc};
    return race_the_watcher(folder, opening, 20, true);
  });
  EXPECT_EQ(report, "");
}

TEST(SelfUpdateInstall, AFailedRenameOverTheLauncherNamesTheLauncher) {
  // A folder with the sticky bit (as /tmp), the launcher another user's: the launcher's own path
  // is what refuses, not the new file's.
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  brimvale::testing::TempHome home;
  std::filesystem::permissions(home.path(), static_cast<std::filesystem::perms>(0755));
  const auto folder = home.path() / "shared";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(01777));
  const auto executable = folder / "brimvale-launcher";
  spit(executable, "root's launcher");
  const std::string package = "\x7f" "ELF and the rest of a launcher";
  const auto report = as_nobody([&]() -> std::string {
    const auto staging = folder / "package";
    spit(staging, package);
    for (const auto& way : kWays) {
      Fd staged(::open(staging.c_str(), O_RDONLY | O_CLOEXEC));
      auto replaced = replace_executable(executable, staged.get(), blake2b(package), way.form, way.keep);
      if (replaced) return way.text() + ": replaced another user's launcher";
      if (replaced.error().find(executable.string() + " ") == std::string::npos &&
          replaced.error().find(executable.string() + ":") == std::string::npos)
        return way.text() + ": does not name the launcher: " + replaced.error();
      if (stands(next_executable(executable))) return way.text() + ": left the new file";
    }
    return "";
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(slurp(executable), "root's launcher");
}

TEST(SelfUpdateInstall, WhatAKilledUpdateLeftBesideTheLauncherGoesAtTheNextStartUnlessAnUpdateIsUnderWay) {
  // Killed after the swap with a second name: the new launcher in place, the previous one aside;
  // killed before the rename: the new file under its name.
  brimvale::testing::TempHome home;
  const auto executable = home.path() / "app" / "brimvale-launcher";
  spit(executable, "the new launcher");
  spit(next_executable(executable), "half a launcher");
  spit(home.path() / "previous", "the previous launcher");
  std::filesystem::create_hard_link(home.path() / "previous", previous_executable(executable));
  {
    auto held = UpdateLock::try_take(update_folder());
    ASSERT_TRUE(held && *held);
    auto removed = remove_interrupted_update(executable);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(removed->empty());
    EXPECT_TRUE(stands(next_executable(executable)));
    EXPECT_TRUE(stands(previous_executable(executable)));
  }
  auto removed = remove_interrupted_update(executable);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (std::vector{next_executable(executable), previous_executable(executable)}));
  EXPECT_FALSE(stands(next_executable(executable)));
  EXPECT_FALSE(stands(previous_executable(executable)));
  EXPECT_EQ(slurp(executable), "the new launcher");
  EXPECT_EQ(slurp(home.path() / "previous"), "the previous launcher");
}

TEST(SelfUpdateInstall, AFolderWhereTheNewFileIsNamedIsRemovedOnlyWhenEmpty) {
  const std::string package = "\x7f" "ELF and the rest of a launcher";
  struct Case {
    std::string name;
    bool holds_a_file;
  };
  const Case cases[] = {{"an empty folder", false}, {"a folder holding a file", true}};
  for (const auto& [way, c] : in_every_way(cases)) {
    SCOPED_TRACE(c.name + ", " + way.text());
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

    auto replaced = replace_executable(executable, staged.get(), blake2b(package), way.form, way.keep);
    if (c.holds_a_file) {
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error(), "the launcher cannot update itself: " + next.string() +
                                      " is a folder that is not empty; move it out of the way");
      EXPECT_EQ(slurp(next / "notes.txt"), "the user's");
      EXPECT_EQ(slurp(executable), "the running launcher");
    } else {
      ASSERT_TRUE(replaced) << replaced.error();
      EXPECT_EQ(slurp(executable), package);
      EXPECT_FALSE(stands(next));
    }
  }
}

}  // namespace
}  // namespace brimvale::selfupdate
