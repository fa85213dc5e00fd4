#include "fs/atomic_file.h"

#include "fs/os_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale::fs {

namespace {

// The temporary file, written through one buffer; the first failure is kept and ends the writing.
class BufferedFile {
 public:
  explicit BufferedFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)), error_(fd_ < 0 ? errno : 0) {}
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(std::string_view piece) {
    if (error_) return;
    if (used_ + piece.size() > kBuffer) {
      flush();
      if (piece.size() >= kBuffer) return write_through(piece);
    }
    std::memcpy(buffer_.get() + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  // Everything on the disk, and the file closed: 0 or the first error.
  int finish() {
    flush();
    if (!error_ && ::fsync(fd_) != 0) error_ = errno;
    if (::close(std::exchange(fd_, -1)) != 0 && !error_) error_ = errno;
    return error_;
  }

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
      else bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int fd_;
  int error_;
  std::unique_ptr<char[]> buffer_{new char[kBuffer]};
  std::size_t used_ = 0;
};

// `tmp` created or truncated, filled by `produce`, flushed and closed.
std::expected<void, std::string> write_content(const std::filesystem::path& tmp,
                                               const std::function<void(const Pieces&)>& produce) {
  BufferedFile file(tmp);
  produce([&file](std::string_view piece) { file.write(piece); });
  if (int err = file.finish()) return std::unexpected(os_error_text(err));
  return {};
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                              std::string_view content) {
  return replace_file(path, tmp, [content](const Pieces& write) { write(content); });
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                              const std::function<void(const Pieces&)>& produce) {
  if (auto written = write_content(tmp, produce); !written) return written;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  // Make the rename itself durable; a failure here changes nothing for readers.
  (void)sync_folder(path.parent_path());
  return {};
}

std::expected<void, std::string> write_aside(const std::filesystem::path& tmp,
                                             const std::function<void(const Pieces&)>& produce) {
  if (auto written = write_content(tmp, produce); !written) return written;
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

std::expected<ReadResult, std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult{true, {}};
    return std::unexpected(os_error_text(errno));
  }
  ReadResult r;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(os_error_text(e));
    }
    if (n == 0) break;
    r.content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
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

}  // namespace brimvale::fs
