#include "shell/linux/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "shell/linux/descriptors.h"
#include "shell/linux/watcher.h"
#include "shell/linux/xdg_autostart.h"

extern char** environ;

namespace brimvale::shell {

namespace {

std::error_code os_error(int e) { return {e, std::generic_category()}; }

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

ExitStatus decode(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  return {std::nullopt, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Spawn settings that give the child a clean start whatever this process has changed: every
// signal at its default (an ignored SIGPIPE would otherwise be inherited), nothing blocked.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The parent's pid of a process, from /proc/<pid>/stat; -1 when it cannot be read.
pid_t parent_of(const std::filesystem::path& stat_file) {
  std::ifstream f(stat_file);
  std::string line;
  if (!std::getline(f, line)) return -1;
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses; the last ")" ends it.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 >= line.size()) return -1;
  return static_cast<pid_t>(std::atol(line.c_str() + close + 4));
}

}  // namespace

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
  int status = 0;
  pid_t r;
  do r = waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(os_error(errno));
  if (r == 0) return std::optional<ExitStatus>{};
  return decode(status);
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::wait_for(std::chrono::milliseconds timeout) {
  // Asked first, so the pid is known to be our unreaped child when the pidfd is opened for it:
  // nothing else in the process reaps it, so it cannot have been handed to another process.
  auto status = try_wait();
  if (!status || *status || timeout <= std::chrono::milliseconds::zero()) return status;
  const int fd = open_pidfd();
  if (fd < 0) {
    std::this_thread::sleep_for(timeout);
    return try_wait();
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd p{fd, POLLIN, 0};
  int r;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    r = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
    if (r >= 0 || errno != EINTR) break;
  }
  const int e = errno;
  ::close(fd);
  if (r < 0) return std::unexpected(os_error(e));
  return try_wait();  // readable: ended; timed out: most likely none
}

int Child::open_pidfd() const {
  // Through syscall(): the C library's own wrapper is missing its C linkage in this release.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

std::expected<ExitStatus, std::error_code> Child::wait() {
  int status = 0;
  pid_t r;
  do r = waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(os_error(errno));
  return decode(status);
}

std::expected<Child, std::error_code> spawn(const SpawnSpec& spec) {
  if (spec.argv.empty() || spec.argv[0].empty()) return std::unexpected(os_error(EINVAL));
  SpawnAttributes a;
  if (spec.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&a.actions, spec.cwd->c_str()); rc != 0)
      return std::unexpected(os_error(rc));
  }
  if (spec.stdin_fd >= 0) {
    if (int rc = posix_spawn_file_actions_adddup2(&a.actions, spec.stdin_fd, STDIN_FILENO); rc != 0)
      return std::unexpected(os_error(rc));
  } else if (spec.detach) {
    if (int rc = posix_spawn_file_actions_addopen(&a.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0); rc != 0)
      return std::unexpected(os_error(rc));
  }
  if (spec.detach)
    posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  for (auto [from, to] : {std::pair{spec.stdout_fd, STDOUT_FILENO}, std::pair{spec.stderr_fd, STDERR_FILENO}}) {
    if (from < 0) continue;
    if (int rc = posix_spawn_file_actions_adddup2(&a.actions, from, to); rc != 0) return std::unexpected(os_error(rc));
  }
  // Last: descriptors opened without close-on-exec by a library must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&a.actions, 3);
  auto argv = c_argv(spec.argv);
  pid_t pid = 0;
  const int rc = spec.search_path ? posix_spawnp(&pid, argv[0], &a.actions, &a.attr, argv.data(), environ)
                                  : posix_spawn(&pid, argv[0], &a.actions, &a.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(os_error(rc));
  return Child(pid);
}

namespace {

// A thread of its own that waits for the child: only where the watcher cannot take it.
void reap_on_a_thread(Child child) {
  try {
    std::thread([child]() mutable { (void)child.wait(); }).detach();
  } catch (const std::system_error&) {
  }
}

// A child that the watcher reaps when its pidfd says it has ended.
class Reaping final : public Watched {
 public:
  Reaping(Child child, int pidfd) : child_(child), pidfd_(pidfd) {}
  ~Reaping() override { ::close(pidfd_); }
  int fd() const override { return pidfd_; }
  // Reaped, or no longer ours to reap (an error): done either way.
  bool on_ready() override {
    const auto status = child_.try_wait();
    return status && !*status;
  }
  void on_given_up() override { reap_on_a_thread(child_); }

 private:
  Child child_;
  int pidfd_;
};

}  // namespace

void reap_in_background(Child child) {
  // Opened while the child is unreaped and nothing else reaps it: the pid is still its own.
  const int pidfd = child.open_pidfd();
  if (pidfd < 0) return reap_on_a_thread(child);
  std::unique_ptr<Reaping> reaping;
  try {
    reaping = std::make_unique<Reaping>(child, pidfd);
  } catch (const std::bad_alloc&) {
    ::close(pidfd);
    return reap_on_a_thread(child);
  }
  watch_in_background(std::move(reaping));
}

std::filesystem::path beside_executable_or_path(std::string_view name) {
  const auto exe = current_executable();
  if (!exe.empty()) {
    auto candidate = exe.parent_path() / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::filesystem::path(name);
}

std::error_code exec_replace(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  // Not fflush(nullptr): that waits for the lock of every stream, standard input's included, which
  // a thread blocked in a read holds for good.
  std::fflush(stdout);
  std::fflush(stderr);
  close_on_exec_from(3);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  auto cargv = c_argv(argv);
  ::execv(program.c_str(), cargv.data());
  return os_error(errno);
}

void reap_inherited_children() {
  const pid_t self = getpid();
  std::vector<pid_t> children;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parent_of(entry.path() / "stat") == self) children.push_back(static_cast<pid_t>(std::atol(name.c_str())));
  }
  for (pid_t pid : children) reap_in_background(Child(pid));
}

}  // namespace brimvale::shell
