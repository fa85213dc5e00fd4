#include "selfupdate/install.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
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

// Copies `from`, from where it stands to its end, into `to`, and feeds `hash` with what it wrote.
std::optional<CopyError> copy(int from, int to, Prehash& hash) {
  std::vector<std::byte> buf(kPiece);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CopyError{false, errno};
    if (n == 0) return std::nullopt;
    hash.update(std::span<const std::byte>(buf.data(), static_cast<std::size_t>(n)));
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

// Takes away what stands at one of the update's names beside the executable ("<executable>.new",
// "<executable>.previous"): a file or a link (never what it points to), a FIFO, an empty folder. A
// folder with anything in it may be the user's: it stays, and the error names it. Whether
// something was removed.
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

// A read lease on an open file, held while it is hashed (fcntl(2) F_SETLEASE): the kernel grants it
// only while no descriptor anywhere is open for writing on the file, root's included, which the
// mode bits do not stop, and breaks it when one is opened for writing or the file is truncated
// meanwhile. Where the file system or the system grants no leases, only the hash speaks.
class WriterWatch {
 public:
  explicit WriterWatch(int fd) : fd_(fd), serial_(leasing()) {
    // A broken lease is signalled to its holder with SIGIO, which by default ends the process: it
    // is ignored while the lease is held (an ignored signal is dropped, never left pending), unless
    // the process handles it itself.
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      if (::sigaction(SIGIO, &ignore, &saved_) == 0) restore_ = true;
    }
    if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
      leased_ = true;
    } else {
      // EAGAIN: open for writing somewhere. Anything else (EINVAL where leases are not kept,
      // EACCES for a file of another user) leaves the hash alone to decide.
      writer_ = errno == EAGAIN;
    }
  }
  WriterWatch(const WriterWatch&) = delete;
  WriterWatch& operator=(const WriterWatch&) = delete;
  ~WriterWatch() {
    if (leased_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    if (restore_) ::sigaction(SIGIO, &saved_, nullptr);
  }

  // Whether a descriptor was, or has since been, open for writing on the file.
  bool written() const {
    if (writer_) return true;
    return leased_ && ::fcntl(fd_, F_GETLEASE) != F_RDLCK;
  }

 private:
  // The SIGIO disposition is the process's: one holder at a time saves and restores it.
  static std::mutex& leasing_mutex() {
    static std::mutex m;
    return m;
  }
  static std::unique_lock<std::mutex> leasing() { return std::unique_lock(leasing_mutex()); }

  int fd_;
  std::unique_lock<std::mutex> serial_;
  struct sigaction saved_ {};
  bool restore_ = false;
  bool leased_ = false;
  bool writer_ = false;
};

// Whether the regular file `name` in `folder`, opened now (after the rename that put it there),
// holds bytes whose hash is `verified` with no descriptor open for writing on it; an errno when it
// could not be read.
std::expected<bool, int> holds_verified(int folder, const char* name, const std::array<std::uint8_t, 64>& verified) {
  // Not following a link, and never waiting on a FIFO someone put there.
  Fd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return false;
    return std::unexpected(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return false;
  WriterWatch watch(fd.get());
  if (watch.written()) return false;
  auto held = hash_of(fd.get());
  if (!held) return std::unexpected(held.error());
  return *held == verified && !watch.written();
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

std::filesystem::path previous_executable(const std::filesystem::path& executable) {
  return executable.string() + ".previous";
}

std::expected<void, std::string> clear_next_executable(const std::filesystem::path& executable) {
  for (const auto& name : {next_executable(executable), previous_executable(executable)})
    if (auto cleared = clear_next(name); !cleared) return std::unexpected(cleared.error());
  return {};
}

std::expected<std::vector<std::filesystem::path>, std::string> remove_interrupted_update(
    const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> left;
  for (const auto& name : {next_executable(executable), previous_executable(executable)}) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
      left.push_back(name);
    } else if (errno != ENOENT) {
      return std::unexpected(errors::io(name, os_text(errno)));
    }
  }
  if (left.empty()) return left;
  // Another launcher process sharing these files may be in the middle of an update: what it has
  // beside the executable is left to it.
  auto lock = UpdateLock::try_take(update_folder());
  if (!lock) return std::unexpected(lock.error());
  std::vector<std::filesystem::path> removed;
  if (!*lock) return removed;
  for (const auto& name : left) {
    auto cleared = clear_next(name);
    if (!cleared) return std::unexpected(cleared.error());
    if (*cleared) removed.push_back(name);
  }
  return removed;
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable, int staged,
                                                    const std::array<std::uint8_t, 64>& verified, NextFile form,
                                                    KeepPrevious keep) {
  const auto dir = executable.parent_path();
  const auto next = next_executable(executable);
  const auto name = next.filename();
  const auto exe_name = executable.filename();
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
  // A step that changes the executable's own name: refused for the folder's sake (no write access,
  // a read-only file system) or for the executable's (another user's file in a folder with the
  // sticky bit, an immutable file, a folder or a mount point in its place).
  auto failed_in_place = [&](int e) -> std::expected<void, std::string> {
    drop_name();
    if (e == EACCES || e == EROFS) return std::unexpected(errors::not_writable(install::path_text(dir), os_text(e)));
    return std::unexpected(errors::io(executable, os_text(e)));
  };
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failed(errno);
  // What an interrupted update left there is ours to replace (the caller holds the update lock);
  // cleared first, so that a folder in the way is named before anything is copied.
  if (auto cleared = clear_next(next); !cleared) return std::unexpected(cleared.error());

  // Read-only from its creation (the descriptor alone may write): no other process of the user
  // ever opens it for writing, by whatever name it gets or through /proc/<pid>/fd, which checks the
  // file's mode. Root is not held back by the mode: the check after the swap is what stops it.
  constexpr mode_t kMode = 0555;
  Fd to;
  if (form == NextFile::Unnamed) {
    to = Fd(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kMode));
    // A kernel without unnamed files takes the flag for a folder (EISDIR); a file system without
    // them refuses it (EOPNOTSUPP).
    if (!to && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) return failed(errno);
  }
  if (!to) {
    // Created here or not at all: never written through a link or into a file already there.
    to = Fd(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode));
    if (!to) return failed(errno);
    own_name = true;
  }
  // The mode asked for at creation, whatever the umask took from it.
  if (::fchmod(to.get(), kMode) != 0) return failed(errno);
  Prehash hash;
  if (auto e = copy(staged, to.get(), hash)) {
    if (e->writing) return failed(e->error);
    drop_name();
    return std::unexpected(errors::io(os_text(e->error)));
  }
  if (::fsync(to.get()) != 0) return failed(errno);
  // The staged bytes as they were copied (the staging file may have changed since its check).
  if (hash.finish() != verified) {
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
  // Closed before the swap: the new image cannot start while a descriptor is open for writing, and
  // the check after the swap asks that none is.
  if (::close(to.release()) != 0) return failed(errno);
  // The swap goes by name: the name must still be the file just written.
  struct stat named {};
  if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  if (!same_file(file, named)) return std::unexpected(std::string(errors::kPackageChanged));

  // The previous launcher is kept under a second name until the new one has passed its check.
  struct stat previous {};
  bool has_previous = ::fstatat(folder.get(), exe_name.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0;
  if (!has_previous && errno != ENOENT) return failed_in_place(errno);
  std::filesystem::path aside;
  if (has_previous && keep == KeepPrevious::Exchanged) {
    if (::renameat2(folder.get(), name.c_str(), folder.get(), exe_name.c_str(), RENAME_EXCHANGE) == 0) {
      aside = next;
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return failed_in_place(errno);
    }
  }
  if (has_previous && aside.empty()) {
    // No swap on this file system: a second name for the previous launcher, then the rename.
    const auto second = previous_executable(executable);
    const auto second_name = second.filename();
    if (auto cleared = clear_next(second); !cleared) return std::unexpected(cleared.error());
    int e = ::linkat(folder.get(), exe_name.c_str(), folder.get(), second_name.c_str(), 0) == 0 ? 0 : errno;
    if (e == EEXIST) {
      if (auto cleared = clear_next(second); !cleared) return std::unexpected(cleared.error());
      e = ::linkat(folder.get(), exe_name.c_str(), folder.get(), second_name.c_str(), 0) == 0 ? 0 : errno;
    }
    // Without a way to keep the previous launcher, it is not replaced: a failed check could not be
    // undone.
    if (e != 0) {
      drop_name();
      return std::unexpected(errors::cannot_keep_previous(executable, os_text(e)));
    }
    if (::renameat(folder.get(), name.c_str(), folder.get(), exe_name.c_str()) != 0) {
      const int err = errno;
      ::unlinkat(folder.get(), second_name.c_str(), 0);
      return failed_in_place(err);
    }
    aside = second;
  } else if (!has_previous) {
    if (::renameat(folder.get(), name.c_str(), folder.get(), exe_name.c_str()) != 0) return failed_in_place(errno);
  }
  own_name = false;  // ".new" is now the previous launcher, or gone
  ::fsync(folder.get());

  // What the executable's path holds now, opened after the swap: the verified bytes, written by
  // nobody, or the previous launcher goes back.
  auto held = holds_verified(folder.get(), exe_name.c_str(), verified);
  if (held && *held) {
    if (!aside.empty()) ::unlinkat(folder.get(), aside.filename().c_str(), 0);
    ::fsync(folder.get());
    return {};
  }
  std::string error = held ? std::string(errors::kPackageChanged) : errors::io(executable, os_text(held.error()));
  struct stat kept {};
  if (!aside.empty() && ::fstatat(folder.get(), aside.filename().c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(kept, previous)) {
    // One rename: the executable is the refused file or the previous launcher, never neither.
    if (::renameat(folder.get(), aside.filename().c_str(), folder.get(), exe_name.c_str()) != 0)
      return std::unexpected(errors::io(executable, os_text(errno)));
  } else if (!has_previous) {
    struct stat now {};
    if (::fstatat(folder.get(), exe_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, file))
      ::unlinkat(folder.get(), exe_name.c_str(), 0);
  }
  ::fsync(folder.get());
  return std::unexpected(error);
}

}  // namespace brimvale::selfupdate
