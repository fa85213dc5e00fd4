// spawn_detached_checked: a program started without waiting for its work, whose quick failure is
// still the caller's to report. Its output goes to an unnamed file, not a pipe of ours: a program
// that goes on after this process has ended (a file manager that the opener runs in the
// foreground) would otherwise die of SIGPIPE at its next write. What it wrote during the grace
// period is read back from the file, passed on, and its last line is the error when it failed.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "fs/os_error.h"
#include "shell/linux/process.h"
#include "text/printable.h"

namespace brimvale::shell {

namespace {

// Of what the program wrote only the end is read back (its last line is the error).
constexpr off_t kReadBackBytes = 64 * 1024;
constexpr std::size_t kShownErrorChars = 300;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A file for the program's output that no one can open by name and that is gone once the last
// holder closes it: the program itself, after this process has let go of it. /dev/null where no
// such file can be made.
Fd output_file() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // O_APPEND: whatever the program and what it starts write lands at the end, none over another.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) return Fd(fd);
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = (dir / "brimvale-opener-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    ::unlink(name.c_str());
    return Fd(fd);
  }
  return Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

// The end of what the program has written so far; empty when nothing can be read.
std::string written_so_far(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return {};
  const off_t from = std::max<off_t>(0, st.st_size - kReadBackBytes);
  std::string text(static_cast<std::size_t>(st.st_size - from), '\0');
  ssize_t n;
  do n = ::pread(fd, text.data(), text.size(), from);
  while (n < 0 && errno == EINTR);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

void pass_on(std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(STDERR_FILENO, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

// The last line the program wrote, else how it ended.
std::string failure_text(std::string_view said, const std::string& program, const ExitStatus& status) {
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '\t'))
    said.remove_suffix(1);
  if (const auto cut = said.rfind('\n'); cut != std::string_view::npos) said.remove_prefix(cut + 1);
  if (!said.empty()) return text::printable_excerpt(said, kShownErrorChars);
  if (status.code) return fmt::format("{} ended with exit status {}", program, *status.code);
  return fmt::format("{} was ended by signal {}", program, status.signal);
}

// A program still running is reaped when it ends. With no thread to spare it stays a zombie until
// this process ends.
void reap_in_background(Child child) {
  try {
    std::thread([child]() mutable { (void)child.wait(); }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

std::expected<void, std::string> spawn_detached_checked(const std::vector<std::string>& argv,
                                                        std::chrono::milliseconds grace) {
  Fd output = output_file();
  if (output.get() < 0) return spawn_detached(argv);  // unchecked
  SpawnSpec spec{argv, true, std::nullopt};
  spec.stdout_fd = spec.stderr_fd = output.get();
  spec.detach = true;
  auto child = spawn(spec);
  if (!child) return std::unexpected(fs::os_error_text(child.error()));

  const auto status = child->wait_for(grace);
  const std::string said = written_so_far(output.get());
  pass_on(said);
  // A status that cannot be had is no failure: the program is then taken to be running.
  if (!status || !*status) {
    reap_in_background(*child);
    return {};
  }
  const ExitStatus& ended = **status;
  if (ended.exit_code() == 0) return {};
  return std::unexpected(failure_text(said, argv.front(), ended));
}

}  // namespace brimvale::shell
