#include "selfupdate/install.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fs/os_error.h"
#include "install/text.h"
#include "selfupdate/errors.h"

namespace brimvale::selfupdate {

namespace {

std::string os_text(int e) { return fs::os_error_text(e); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Copies the whole of `from` into `to`; in the kernel where the file systems allow it.
std::expected<void, int> copy_all(int from, int to) {
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return std::unexpected(errno);
    break;
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(to, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(errno);
      off += w;
    }
  }
}

}  // namespace

std::expected<void, std::string> check_writable(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return std::unexpected(errors::not_writable(install::path_text(folder), os_text(errno)));
  return {};
}

std::filesystem::path next_executable(const std::filesystem::path& executable) {
  return executable.string() + ".new";
}

std::expected<bool, std::string> remove_interrupted_update(const std::filesystem::path& executable) {
  // unlink(2) removes a link there, never what it points to; a folder there is not ours.
  if (::unlink(next_executable(executable).c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(os_text(errno));
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    const std::filesystem::path& staged) {
  const std::filesystem::path next = next_executable(executable);
  auto failed = [&](int e) -> std::expected<void, std::string> {
    ::unlink(next.c_str());
    if (e == EACCES || e == EPERM || e == EROFS)
      return std::unexpected(errors::not_writable(install::path_text(executable.parent_path()), os_text(e)));
    return std::unexpected(errors::io(os_text(e)));
  };
  // A ".new" left by an interrupted update is ours to replace; never write through a link there.
  if (::unlink(next.c_str()) != 0 && errno != ENOENT) return failed(errno);
  Fd from(::open(staged.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return std::unexpected(errors::io(os_text(errno)));
  Fd to(::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (to.get() < 0) return failed(errno);
  if (auto copied = copy_all(from.get(), to.get()); !copied) return failed(copied.error());
  if (::fchmod(to.get(), 0755) != 0 || ::fsync(to.get()) != 0) return failed(errno);
  if (::close(to.release()) != 0) return failed(errno);
  if (::rename(next.c_str(), executable.c_str()) != 0) return failed(errno);
  // The rename itself reaches the disk with the folder.
  Fd folder(::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

}  // namespace brimvale::selfupdate
