// spawn_detached_checked: a program started without waiting for its work, whose quick failure is
// still the caller's to report. Its standard error comes through a pipe of ours and goes on to our
// own standard error, so that its last words can be the error.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "fs/os_error.h"
#include "shell/linux/process.h"
#include "text/printable.h"

namespace brimvale::shell {

namespace {

// Of the program's standard error only the end is kept: its last line is the error.
constexpr std::size_t kKeptErrorBytes = 4096;
constexpr std::size_t kShownErrorChars = 300;
// Reads of what it left in the pipe when it ended (what it started may write on meanwhile).
constexpr int kMostLeftoverReads = 64;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Passes one read of the program's standard error on to ours, its end kept in `kept` when given.
// False at the end of the stream (or when it cannot be read).
bool pass_on(int fd, std::string* kept) {
  char buffer[4096];
  ssize_t n;
  do n = ::read(fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (ssize_t at = 0; at < n;) {
    const ssize_t w = ::write(STDERR_FILENO, buffer + at, static_cast<std::size_t>(n - at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    at += w;
  }
  if (kept) {
    kept->append(buffer, static_cast<std::size_t>(n));
    if (kept->size() > 2 * kKeptErrorBytes) kept->erase(0, kept->size() - kKeptErrorBytes);
  }
  return true;
}

// The last line the program wrote to standard error, else how it ended.
std::string failure_text(std::string_view kept, const std::string& program, const ExitStatus& status) {
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r' || kept.back() == ' ' || kept.back() == '\t'))
    kept.remove_suffix(1);
  if (const auto cut = kept.rfind('\n'); cut != std::string_view::npos) kept.remove_prefix(cut + 1);
  if (!kept.empty()) return text::printable_excerpt(kept, kShownErrorChars);
  if (status.code) return fmt::format("{} ended with exit status {}", program, *status.code);
  return fmt::format("{} was ended by signal {}", program, status.signal);
}

// The rest goes on in the background: its standard error until every holder has closed it (what it
// started may hold it longer), then the program is reaped unless it has been already. With no
// thread to spare the pipe is closed and the program left to run.
void follow_in_background(Child child, Fd err, bool reaped) {
  auto shared = std::make_shared<Fd>(std::move(err));
  try {
    std::thread([child, shared, reaped]() mutable {
      while (pass_on(shared->get(), nullptr)) {
      }
      if (!reaped) (void)child.wait();
    }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

std::expected<void, std::string> spawn_detached_checked(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds grace) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return spawn_detached(argv);  // unchecked, as before
  Fd read_end(ends[0]), write_end(ends[1]);
  auto child = spawn({argv, true, std::nullopt, write_end.get()});
  if (!child) return std::unexpected(fs::os_error_text(child.error()));
  write_end.reset();  // the pipe now ends when the program and what it started close theirs

  // A status that cannot be had is no failure: the program is then taken to be running.
  const auto status = child->wait_for(grace);
  const std::optional<ExitStatus> ended = status ? *status : std::nullopt;
  if (!ended || ended->exit_code() == 0) {
    follow_in_background(*child, std::move(read_end), ended.has_value());
    return {};
  }
  // What it wrote before it ended is in the pipe already.
  std::string kept;
  bool open = true;
  pollfd ready{read_end.get(), POLLIN, 0};
  for (int reads = 0; open && reads < kMostLeftoverReads && ::poll(&ready, 1, 0) > 0; ++reads)
    open = pass_on(read_end.get(), &kept);
  std::string error = failure_text(kept, argv.front(), *ended);
  if (open) follow_in_background(*child, std::move(read_end), true);
  return std::unexpected(std::move(error));
}

}  // namespace brimvale::shell
