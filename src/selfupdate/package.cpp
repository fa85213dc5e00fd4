#include "selfupdate/package.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fs/os_error.h"
#include "net/http.h"
#include "selfupdate/errors.h"
#include "selfupdate/minisign.h"

namespace brimvale::selfupdate {

namespace {

std::string io_text(int e) { return errors::io(fs::os_error_text(e)); }

// The staging file, open both for reading what an earlier attempt left and for writing what
// arrives; never opened through a link.
class StagingFile {
 public:
  explicit StagingFile(const std::filesystem::path& p)
      : fd_(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {}
  ~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  std::expected<std::uint64_t, std::string> size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(io_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(errors::io("the staging file is not a regular file"));
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Hands the file's bytes, from the first, to `use` piece by piece; the offset ends after them.
  template <class Use>
  std::optional<std::string> read_all(Use&& use) {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return io_text(errno);
    std::vector<std::byte> buf(1 << 20);
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return io_text(errno);
      if (n == 0) return std::nullopt;
      use(std::span<const std::byte>(buf.data(), static_cast<std::size_t>(n)));
    }
  }

  std::optional<std::string> empty() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) return io_text(errno);
    return std::nullopt;
  }

  std::optional<std::string> write(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return io_text(errno);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  std::optional<std::string> close() {
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return io_text(errno);
    return std::nullopt;
  }

 private:
  int fd_;
};

// One package download: the bytes staged so far with their hash, and what the current reply says.
class Download {
 public:
  Download(StagingFile& file, const PackageLimits& limits, const shell::Updater::ChunkCallback& on_chunk)
      : file_(file), limits_(limits), on_chunk_(on_chunk) {}

  // Takes over what an earlier attempt staged: hashed now, before any request, so that the hash
  // always covers the file from its first byte.
  std::optional<std::string> keep_staged() {
    return file_.read_all([&](std::span<const std::byte> piece) { take(piece); });
  }

  std::expected<StagedPackage, std::string> run(const std::string& url) {
    // At most two requests: the rest of the staged bytes, then, when the reply does not continue
    // them, the whole package.
    for (int request_no = 0; request_no < 2; ++request_no) {
      auto request = net::download(url, limits_.stall_limit);
      if (staged_.size > 0) request.range_start = staged_.size;
      status_ = 0;
      accepted_ = false;
      expected_.reset();
      next_ = Next::Body;
      auto result = net::stream(
          request, [&](int status, const net::Headers& headers) { return begin(status, headers); },
          [&](std::span<const std::byte> chunk) { return receive(chunk); });
      if (failure_) return std::unexpected(*failure_);
      if (next_ == Next::StartOver) {
        if (auto e = start_over()) return std::unexpected(*e);
        continue;
      }
      if (next_ == Next::Complete) return finish();
      if (!result) return std::unexpected(errors::package_failed(result.error().message()));
      if (!accepted_) return std::unexpected(errors::package_status(status_));
      if (expected_ && staged_.size != *expected_)
        return std::unexpected(errors::package_failed("the package ended early"));
      return finish();
    }
    return std::unexpected(errors::package_failed("the package host does not continue a download"));
  }

  bool too_large() const { return too_large_; }

 private:
  enum class Next { Body, StartOver, Complete };

  bool begin(int status, const net::Headers& headers) {
    status_ = status;
    accepted_ = accepts(status, headers);
    return accepted_;
  }

  // Whether the reply's body belongs in the staging file, after the staged bytes or in their place.
  bool accepts(int status, const net::Headers& headers) {
    const bool resuming = staged_.size > 0;  // the request asked for the rest
    if (status == 200) {  // the whole package, whatever was asked for
      if (resuming)
        if (auto e = start_over()) return stop(std::move(*e));
      expected_ = headers.content_length();
      return fits(expected_);
    }
    if (!resuming) return false;
    if (status == 206) {
      // Appended only when it continues the staged bytes exactly.
      const auto range = headers.content_range();
      if (!range || range->first != staged_.size) {
        next_ = Next::StartOver;
        return false;
      }
      expected_ = range->length;
      if (!fits(expected_)) return false;
      on_chunk_(staged_.size, expected_);
      return true;
    }
    if (status == 416) {
      // Nothing after the staged bytes: they are the whole package only if the host says it is
      // exactly that long. The signature check has the last word either way.
      const bool whole = headers.get("Content-Range") == fmt::format("bytes */{}", staged_.size);
      next_ = whole ? Next::Complete : Next::StartOver;
      if (whole) on_chunk_(staged_.size, staged_.size);
      return false;
    }
    return false;
  }

  bool receive(std::span<const std::byte> chunk) {
    if (chunk.size() > limits_.max_bytes - staged_.size) return stop(errors::package_too_large(limits_.max_bytes), true);
    if (auto e = file_.write(chunk)) return stop(std::move(*e));
    take(chunk);
    on_chunk_(chunk.size(), expected_);
    return true;
  }

  bool fits(std::optional<std::uint64_t> announced) {
    if (announced && *announced > limits_.max_bytes) return stop(errors::package_too_large(limits_.max_bytes), true);
    return true;
  }

  void take(std::span<const std::byte> bytes) {
    for (std::size_t i = 0; i < bytes.size() && staged_.size + i < staged_.head.size(); ++i)
      staged_.head[staged_.size + i] = static_cast<std::uint8_t>(bytes[i]);
    hash_.update(bytes);
    staged_.size += bytes.size();
  }

  std::optional<std::string> start_over() {
    staged_ = {};
    hash_ = Prehash();
    return file_.empty();
  }

  bool stop(std::string why, bool too_large = false) {
    failure_ = std::move(why);
    too_large_ = too_large;
    return false;
  }

  std::expected<StagedPackage, std::string> finish() {
    if (auto e = file_.close()) return std::unexpected(*e);
    staged_.prehash = hash_.finish();
    return staged_;
  }

  StagingFile& file_;
  const PackageLimits& limits_;
  const shell::Updater::ChunkCallback& on_chunk_;
  StagedPackage staged_;
  Prehash hash_;
  int status_ = 0;
  bool accepted_ = false;
  std::optional<std::uint64_t> expected_;  // the whole package's length, when the reply says
  Next next_ = Next::Body;
  std::optional<std::string> failure_;  // a local reason that stopped the transfer
  bool too_large_ = false;
};

}  // namespace

std::expected<StagedPackage, std::string> download_package(const std::string& url,
                                                           const std::filesystem::path& staging,
                                                           const PackageLimits& limits,
                                                           const shell::Updater::ChunkCallback& on_chunk) {
  std::error_code ec;
  std::filesystem::create_directories(staging.parent_path(), ec);
  if (ec) return std::unexpected(errors::io(fs::os_error_text(ec)));
  StagingFile file(staging);
  if (!file.ok()) return std::unexpected(io_text(errno));
  auto existing = file.size();
  if (!existing) return std::unexpected(existing.error());
  if (*existing > limits.max_bytes)
    if (auto e = file.empty()) return std::unexpected(*e);
  Download download(file, limits, on_chunk);
  if (auto e = download.keep_staged()) return std::unexpected(*e);
  auto staged = download.run(url);
  if (!staged && download.too_large()) std::filesystem::remove(staging, ec);  // of no use to a later attempt
  return staged;
}

}  // namespace brimvale::selfupdate
