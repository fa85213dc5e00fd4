#include "selfupdate/install.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fs/os_error.h"
#include "install/text.h"
#include "selfupdate/errors.h"
#include "selfupdate/minisign.h"
#include "selfupdate/staging.h"

namespace brimvale::selfupdate {

namespace {

constexpr std::size_t kPiece = 1 << 20;

std::string os_text(int e) { return fs::os_error_text(e); }

struct CopyError {
  bool writing;  // else reading the staged bytes
  int error;
};

// Copies `from`, from where it stands to its end, into `to`.
std::optional<CopyError> copy(int from, int to) {
  std::vector<std::byte> buf(kPiece);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CopyError{false, errno};
    if (n == 0) return std::nullopt;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(to, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return CopyError{true, errno};
      off += w;
    }
  }
}

// The BLAKE2b-512 of everything `fd` now holds, read from its first byte.
std::expected<std::array<std::uint8_t, 64>, int> hash_of(int fd) {
  std::vector<std::byte> buf(kPiece);
  Prehash hash;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return hash.finish();
    hash.update(std::span<const std::byte>(buf.data(), static_cast<std::size_t>(n)));
    at += n;
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes away what stands at "<executable>.new": a file or a link (never what it points to), a
// FIFO, an empty folder. A folder with anything in it may be the user's: it stays, and the error
// names it. Whether something was removed.
std::expected<bool, std::string> clear_next(const std::filesystem::path& next) {
  struct stat st {};
  if (::lstat(next.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(errors::io(next, os_text(errno)));
  }
  if (S_ISDIR(st.st_mode)) {
    if (::rmdir(next.c_str()) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST) return std::unexpected(errors::folder_in_the_way(next));
  } else if (::unlink(next.c_str()) == 0) {
    return true;
  }
  if (errno == ENOENT) return false;
  return std::unexpected(errors::cannot_remove(next, os_text(errno)));
}

// Gives the unnamed file open as `fd` the name `name` in `folder`; 0, or why it could not. Through
// /proc, which needs no privilege; AT_EMPTY_PATH (which older kernels keep to privileged
// processes) where /proc is not there.
int link_name(int fd, int folder, const char* name) {
  const auto proc = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, proc.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
  return errno;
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

std::expected<void, std::string> clear_next_executable(const std::filesystem::path& executable) {
  if (auto cleared = clear_next(next_executable(executable)); !cleared) return std::unexpected(cleared.error());
  return {};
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
  return clear_next(next);
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable, int staged,
                                                    const std::array<std::uint8_t, 64>& verified, NextFile form) {
  const auto dir = executable.parent_path();
  const auto next = next_executable(executable);
  const auto name = next.filename();
  bool own_name = false;  // "<executable>.new" is the file written here: removed when the attempt fails
  auto drop_name = [&] {
    if (own_name) ::unlink(next.c_str());
  };
  auto failed = [&](int e) -> std::expected<void, std::string> {
    drop_name();
    if (e == EACCES || e == EPERM || e == EROFS)
      return std::unexpected(errors::not_writable(install::path_text(dir), os_text(e)));
    return std::unexpected(errors::io(next, os_text(e)));
  };
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failed(errno);
  // What an interrupted update left there is ours to replace (the caller holds the update lock);
  // cleared first, so that a folder in the way is named before anything is copied.
  if (auto cleared = clear_next(next); !cleared) return std::unexpected(cleared.error());

  Fd to;
  if (form == NextFile::Unnamed) {
    to = Fd(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0700));
    // A kernel without unnamed files takes the flag for a folder (EISDIR); a file system without
    // them refuses it (EOPNOTSUPP).
    if (!to && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) return failed(errno);
  }
  if (!to) {
    // Created here or not at all: never written through a link or into a file already there.
    to = Fd(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!to) return failed(errno);
    own_name = true;
  }
  if (auto e = copy(staged, to.get())) {
    if (e->writing) return failed(e->error);
    drop_name();
    return std::unexpected(errors::io(os_text(e->error)));
  }
  if (::fchmod(to.get(), 0755) != 0 || ::fsync(to.get()) != 0) return failed(errno);
  // What is checked is what the file holds now, read back through the same open file, not what
  // was meant to be written: bytes another process put into a named ".new" meanwhile are caught.
  auto written = hash_of(to.get());
  if (!written) return failed(written.error());
  if (*written != verified) {
    drop_name();
    return std::unexpected(std::string(errors::kPackageChanged));
  }
  if (!own_name) {
    int e = link_name(to.get(), folder.get(), name.c_str());
    if (e == EEXIST) {  // something took the name since it was cleared: ours to replace, once
      if (auto cleared = clear_next(next); !cleared) return std::unexpected(cleared.error());
      e = link_name(to.get(), folder.get(), name.c_str());
    }
    if (e != 0) return failed(e);
    own_name = true;
  }
  struct stat file {};
  if (::fstat(to.get(), &file) != 0) return failed(errno);
  // Closed before the rename: the new image cannot start while a descriptor is open for writing.
  if (::close(to.release()) != 0) return failed(errno);
  // The rename goes by name: the name must still be the file just written and checked.
  struct stat named {};
  if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  if (!same_file(file, named)) return std::unexpected(std::string(errors::kPackageChanged));
  if (::renameat(folder.get(), name.c_str(), folder.get(), executable.filename().c_str()) != 0) return failed(errno);
  // The rename itself reaches the disk with the folder.
  ::fsync(folder.get());
  return {};
}

}  // namespace brimvale::selfupdate
