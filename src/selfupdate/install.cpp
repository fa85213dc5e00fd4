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
#include "selfupdate/minisign.h"
#include "selfupdate/staging.h"

namespace brimvale::selfupdate {

namespace {

std::string os_text(int e) { return fs::os_error_text(e); }

// Copies the whole of `from`, from its first byte, into `to`, hashing what is written as it is
// written; the BLAKE2b-512 of the copy.
std::expected<std::array<std::uint8_t, 64>, int> copy_hashed(int from, int to) {
  std::vector<std::byte> buf(1 << 20);
  Prehash hash;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return hash.finish();
    const std::span<const std::byte> piece(buf.data(), static_cast<std::size_t>(n));
    hash.update(piece);
    for (std::size_t off = 0; off < piece.size();) {
      const ssize_t w = ::write(to, piece.data() + off, piece.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(errno);
      off += static_cast<std::size_t>(w);
    }
    at += n;
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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
  const auto next = next_executable(executable);
  struct stat st {};
  if (::lstat(next.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(os_text(errno));
  }
  // Another launcher process sharing these files may be in the middle of an update: its ".new"
  // is left to it.
  auto lock = UpdateLock::try_take(update_folder());
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return false;
  // unlink(2) removes a link there, never what it points to; a folder there is not ours.
  if (::unlink(next.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(os_text(errno));
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable, int staged,
                                                    const std::array<std::uint8_t, 64>& verified) {
  const std::filesystem::path next = next_executable(executable);
  auto failed = [&](int e) -> std::expected<void, std::string> {
    ::unlink(next.c_str());
    if (e == EACCES || e == EPERM || e == EROFS)
      return std::unexpected(errors::not_writable(install::path_text(executable.parent_path()), os_text(e)));
    return std::unexpected(errors::io(os_text(e)));
  };
  // A ".new" left by an interrupted update is ours to replace; never write through a link there.
  if (::unlink(next.c_str()) != 0 && errno != ENOENT) return failed(errno);
  Fd to(::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!to) return failed(errno);
  auto copied = copy_hashed(staged, to.get());
  if (!copied) return failed(copied.error());
  if (*copied != verified) {
    ::unlink(next.c_str());
    return std::unexpected(std::string(errors::kPackageChanged));
  }
  struct stat written {};
  if (::fchmod(to.get(), 0755) != 0 || ::fsync(to.get()) != 0 || ::fstat(to.get(), &written) != 0) return failed(errno);
  if (::close(to.release()) != 0) return failed(errno);
  // The rename goes by name: the name must still be the file just written and checked.
  struct stat named {};
  if (::lstat(next.c_str(), &named) != 0) return failed(errno);
  if (!same_file(written, named)) return std::unexpected(std::string(errors::kPackageChanged));
  if (::rename(next.c_str(), executable.c_str()) != 0) return failed(errno);
  // The rename itself reaches the disk with the folder.
  Fd folder(::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

}  // namespace brimvale::selfupdate
