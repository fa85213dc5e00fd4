#include "fs/atomic_file.h"

#include "fs/os_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale::fs {

namespace {

// Writes through one buffer to a descriptor it does not own; the first failure is kept and ends the
// writing.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  void write(std::string_view piece) {
    if (error_) return;
    if (used_ + piece.size() > kBuffer) {
      flush();
      if (piece.size() >= kBuffer) return write_through(piece);
    }
    std::memcpy(buffer_.get() + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  // Everything handed over on the disk: 0 or the first error.
  int finish() {
    flush();
    if (!error_ && ::fsync(fd_) != 0) error_ = errno;
    return error_;
  }

  std::uint64_t written() const { return written_; }

 private:
  static constexpr std::size_t kBuffer = 64 * 1024;

  void flush() {
    write_through(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }
  void write_through(std::string_view bytes) {
    while (!error_ && !bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      else {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
      }
    }
  }

  int fd_;
  int error_ = 0;
  std::uint64_t written_ = 0;
  std::unique_ptr<char[]> buffer_{new char[kBuffer]};
  std::size_t used_ = 0;
};

// `stem` with a dot and twelve hex digits that no other write shares: the name of one temporary
// file. Nothing relies on it being unguessable (the file is created exclusively), only on it being
// new, so a mix of the clock and a counter stands in when the kernel's random bytes are not ready.
std::filesystem::path unique_name(const std::filesystem::path& stem) {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<std::uint64_t> counter{0};
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFull));
  auto name = stem;
  name += suffix;
  return name;
}

// Attempts at a name before giving up: a clash is already one in 2^48.
constexpr int kNameAttempts = 16;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A temporary file that this write made itself, under a new name of its own, created exclusively
// and without following a link: no link, FIFO or stale file at any name is ever opened, truncated
// or followed, and no two writers (threads or processes) share one. It is removed again unless it
// was put in place.
class OwnTemporary {
 public:
  explicit OwnTemporary(const std::filesystem::path& stem) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      auto name = unique_name(stem);
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        name_ = std::move(name);
        return;
      }
      if (errno != EEXIST) break;
    }
    error_ = errno;
  }
  OwnTemporary(const OwnTemporary&) = delete;
  OwnTemporary& operator=(const OwnTemporary&) = delete;
  ~OwnTemporary() {
    if (fd_ < 0) return;
    if (!name_.empty()) remove_if_ours();
    ::close(fd_);
  }

  // 0 once the file is open for writing, else why it could not be made.
  int error() const { return error_; }
  int fd() const { return fd_; }

  // Renames the file, whose `size` bytes are all on the disk, to `target`. What stands at its name
  // is looked at first: a link or another file put there meanwhile, or a file that someone else
  // wrote to, is refused rather than put in place. Whoever does so in the moment between that look
  // and the rename is seen after it: the write is then refused all the same (what the rename put
  // in place stays, as anything such a process may put at `target` itself).
  std::expected<void, std::string> put_at(const std::filesystem::path& target, std::uint64_t size) {
    struct stat own {}, there {};
    if (::fstat(fd_, &own) != 0) return std::unexpected(os_error_text(errno));
    if (::lstat(name_.c_str(), &there) != 0 || !same_file(there, own) ||
        static_cast<std::uint64_t>(own.st_size) != size)
      return std::unexpected(tampered());
    if (::rename(name_.c_str(), target.c_str()) != 0) return std::unexpected(os_error_text(errno));
    const auto name = std::exchange(name_, {});
    // Another writer of the same file only ever puts a regular file of its own in place.
    if ((::lstat(target.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) || ::fstat(fd_, &own) != 0 ||
        static_cast<std::uint64_t>(own.st_size) != size)
      return std::unexpected(tampered(name));
    // Nothing is left to report: the content went to the disk with the flush before.
    ::close(std::exchange(fd_, -1));
    return {};
  }

 private:
  // Removes the name only while it is still this file's: what someone put in its place is theirs.
  void remove_if_ours() {
    struct stat own {}, there {};
    if (::fstat(fd_, &own) == 0 && ::lstat(name_.c_str(), &there) == 0 && same_file(there, own))
      ::unlink(name_.c_str());
  }

  std::string tampered(const std::filesystem::path& name) const {
    return name.filename().string() + " was written to or replaced by another process";
  }
  std::string tampered() const { return tampered(name_); }

  std::filesystem::path name_;  // empty once the file is in place
  int fd_ = -1;
  int error_ = 0;
};

// A new file of our own, beside `stem`, filled by `produce`, put on the disk and renamed to `target`.
// Nothing is left behind when any step fails (and an exception from `produce` passes through).
std::expected<void, std::string> write_and_rename(const std::filesystem::path& target,
                                                  const std::filesystem::path& stem,
                                                  const std::function<void(const Pieces&)>& produce) {
  OwnTemporary file(stem);
  if (file.error()) return std::unexpected(os_error_text(file.error()));
  BufferedWriter writer(file.fd());
  produce([&writer](std::string_view piece) { writer.write(piece); });
  if (int err = writer.finish()) return std::unexpected(os_error_text(err));
  return file.put_at(target, writer.written());
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                              std::string_view content) {
  return replace_file(path, tmp, [content](const Pieces& write) { write(content); });
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                              const std::function<void(const Pieces&)>& produce) {
  if (auto written = write_and_rename(path, tmp, produce); !written) return written;
  // Make the rename itself durable; a failure here changes nothing for readers.
  (void)sync_folder(path.parent_path());
  return {};
}

std::expected<void, std::string> write_aside(const std::filesystem::path& tmp,
                                             const std::function<void(const Pieces&)>& produce) {
  // Written apart and renamed to its own stable name: whoever looks there finds the new content
  // whole, or what lay there before; never a link or FIFO written through.
  if (auto written = write_and_rename(tmp, tmp, produce); !written) return written;
  return sync_folder(tmp.parent_path());
}

std::expected<void, std::string> put_in_place(const std::filesystem::path& tmp, const std::filesystem::path& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return sync_folder(path.parent_path());
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (err) return std::unexpected(os_error_text(err));
  return {};
}

std::expected<ReadResult, BoundedReadError> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  using Kind = BoundedReadError::Kind;
  const auto io = [](int e) { return std::unexpected(BoundedReadError{Kind::Io, os_error_text(e)}); };
  const auto refuse = [](Kind kind) { return std::unexpected(BoundedReadError{kind, {}}); };
  // Looked at before opening: opening a device may do something, and opening a FIFO waits for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ReadResult{true, {}};
    return io(errno);
  }
  if (!S_ISREG(st.st_mode)) return refuse(Kind::NotRegular);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return refuse(Kind::TooLarge);
  // Without blocking, and checked again: the name may have been pointed elsewhere meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult{true, {}};
    return io(errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return io(errno);
  if (!S_ISREG(st.st_mode)) return refuse(Kind::NotRegular);
  // The size said may be stale (the file grows) or wrong (some kernel files say 0): the read stops
  // one byte past the limit whatever it said.
  ReadResult r;
  r.content.resize(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == r.content.size()) {
      if (got > limit) return refuse(Kind::TooLarge);
      r.content.resize(std::min(limit + 1, got + 16384));
    }
    const ssize_t n = ::read(fd, r.content.data() + got, r.content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return refuse(Kind::TooLarge);
  r.content.resize(got);
  return r;
}

std::string describe(const BoundedReadError& error, std::string_view what, std::size_t limit) {
  switch (error.kind) {
    case BoundedReadError::Kind::NotRegular: return std::string(what) + " is not a regular file";
    case BoundedReadError::Kind::TooLarge: return std::string(what) + " is larger than " + std::to_string(limit) + " bytes";
    case BoundedReadError::Kind::Io: break;
  }
  return error.text;
}

}  // namespace brimvale::fs
