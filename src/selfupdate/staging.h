// The files an update attempt keeps in the launcher's downloads folder, and the hold one attempt
// takes over them. Two launcher processes of one user may share that folder (a home folder that
// two machines mount, a start where the single-instance guard could not run): whatever one of them
// writes there, or beside the executable, the other must not touch while it works.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace brimvale::selfupdate {

// An owned file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The launcher's downloads folder, where update packages are staged.
std::filesystem::path update_folder();

// Opens `path` for reading and writing as a regular file of this user, created when missing.
// Whatever else stands there (a link, a FIFO, a folder, another name of a file elsewhere) is
// removed without being followed or opened, and a fresh file takes its place: it would otherwise
// block every later update, or be written through. Errors name the file.
std::expected<Fd, std::string> open_regular(const std::filesystem::path& path);

// The exclusive hold of one update attempt over the downloads folder's update files and the
// "<executable>.new" beside the launcher: a lock on what stands at "launcher-update.lock" in that
// folder, held by this open file and let go when it closes (or the process ends, however it ends).
// Nothing there is ever removed: a regular file (whatever its other names, whoever owns it, read-only
// if need be), a folder or a FIFO is locked where it stands, and a missing one is created (mode
// 0644). A link, a socket, a device or a file this user cannot open is an error that names it.
class UpdateLock {
 public:
  // The hold, or none while another attempt (of this or another process) has it. On a file system
  // that keeps no locks the hold is granted unguarded.
  static std::expected<std::optional<UpdateLock>, std::string> try_take(const std::filesystem::path& folder);

 private:
  explicit UpdateLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace brimvale::selfupdate
