#include "selfupdate/staging.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/paths.h"
#include "fs/os_error.h"
#include "selfupdate/errors.h"

namespace brimvale::selfupdate {

namespace {

constexpr std::string_view kLockName = "launcher-update.lock";

// Takes away whatever stands at `path` without following it: a link goes, never what it points to;
// a folder goes with everything in it, links inside removed as links.
std::optional<std::string> remove_entry(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  if (ec) return errors::cannot_remove(path, fs::os_error_text(ec));
  if (status.type() == std::filesystem::file_type::directory) {
    std::filesystem::remove_all(path, ec);
    if (ec) return errors::cannot_remove(path, fs::os_error_text(ec));
    return std::nullopt;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errors::cannot_remove(path, fs::os_error_text(errno));
  return std::nullopt;
}

// A regular file with no other name: emptying or appending to it changes no file elsewhere.
bool ours(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Opens `path` for reading and writing as a regular file that `fits`, created when missing; what
// does not fit is removed first, without being followed or opened (a second name of a file
// elsewhere is only unlinked, the file itself kept).
std::expected<Fd, std::string> open_fitting(const std::filesystem::path& path, bool (*fits)(const struct stat&)) {
  // Looked at before it is opened: opening a FIFO or a device may block or have effects of its
  // own. What is opened is looked at again, in case the entry changed in between; never looping
  // for long whatever keeps putting something else there.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!fits(st))
        if (auto e = remove_entry(path)) return std::unexpected(*e);
    } else if (errno != ENOENT) {
      return std::unexpected(errors::io(path, fs::os_error_text(errno)));
    }
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) {
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == EWOULDBLOCK) continue;
      return std::unexpected(errors::io(path, fs::os_error_text(errno)));
    }
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errors::io(path, fs::os_error_text(errno)));
    if (!fits(st)) continue;
    // Only the open had a reason to be non-blocking: a regular file's reads and writes never wait.
    if (::fcntl(fd.get(), F_SETFL, 0) != 0) return std::unexpected(errors::io(path, fs::os_error_text(errno)));
    return fd;
  }
  return std::unexpected(errors::io(path, "keeps being replaced by something that is not a regular file"));
}

// Why what `st` describes cannot be locked where it stands; nothing when it can: a regular file, a
// folder, a FIFO.
std::optional<std::string_view> unlockable(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return std::nullopt;
}

// Opens what stands at the lock's name where it stands, created when missing. Nothing there is
// ever removed: another attempt may hold a lock on it this very moment, and removing it by name
// would let the next attempt lock a new file beside it. Not following a link, not waiting on a
// FIFO, not taking a terminal.
std::expected<Fd, std::string> open_lock(const std::filesystem::path& path) {
  constexpr int kHow = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Looked at before it is opened (opening a device may have effects of its own), and again after.
  // Another attempt creating the file, or the user changing what is there, makes it looked at
  // again; never looping for long.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(errors::io(path, fs::os_error_text(errno)));
      // Readable by others, so that a run of another user (sudo keeping HOME) can still lock it.
      Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kHow, 0644));
      if (fd) return fd;
      if (errno == EEXIST) continue;
      return std::unexpected(errors::io(path, fs::os_error_text(errno)));
    }
    if (auto why = unlockable(st)) return std::unexpected(errors::lock_in_the_way(path, *why));
    // A regular file is opened for writing where it may be (NFS grants an exclusive lock only to a
    // descriptor open for writing), else for reading: flock(2) asks no write access here. Nothing
    // is read from it or written to it either way.
    Fd fd(S_ISREG(st.st_mode) ? ::open(path.c_str(), O_RDWR | kHow) : -1);
    if (!fd) fd = Fd(::open(path.c_str(), O_RDONLY | kHow));
    if (!fd) {
      if (errno == ENOENT || errno == ELOOP || errno == ENXIO) continue;  // changed since it was looked at
      return std::unexpected(errors::lock_in_the_way(path, fs::os_error_text(errno)));
    }
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errors::io(path, fs::os_error_text(errno)));
    if (auto why = unlockable(st)) return std::unexpected(errors::lock_in_the_way(path, *why));
    return fd;
  }
  return std::unexpected(errors::io(path, "keeps changing while the update lock is taken"));
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path update_folder() { return config::launcher_dir() / "downloads"; }

std::expected<Fd, std::string> open_regular(const std::filesystem::path& path) { return open_fitting(path, ours); }

std::expected<std::optional<UpdateLock>, std::string> UpdateLock::try_take(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(errors::io(folder, fs::os_error_text(ec)));
  const auto path = folder / kLockName;
  // Whatever serves as the lock keeps any other name it has (a backup's hard link, a copy made
  // with `cp -al`), its owner and its contents.
  auto fd = open_lock(path);
  if (!fd) return std::unexpected(fd.error());
  // flock(2): two processes (on one machine, or on two that share the folder over NFS) exclude
  // each other; so do two opens of the file in one process.
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UpdateLock>{};
    // A file system that keeps no locks must not stop every update for good: the attempt goes on
    // unguarded, and the check of what is installed against what was verified still holds.
    if (errno == ENOLCK || errno == EOPNOTSUPP) break;
    // EBADF: an exclusive lock over NFS wants a descriptor open for writing, and what stands there
    // could only be opened for reading.
    if (errno == EBADF) return std::unexpected(errors::lock_in_the_way(path, fs::os_error_text(errno)));
    return std::unexpected(errors::io(path, fs::os_error_text(errno)));
  }
  return std::optional<UpdateLock>(UpdateLock(std::move(*fd)));
}

}  // namespace brimvale::selfupdate
