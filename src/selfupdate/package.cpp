#include "selfupdate/package.h"

#include <cerrno>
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
#include "selfupdate/staging.h"

namespace brimvale::selfupdate {

namespace {

// The staging file, open both for reading what an earlier attempt left and for writing what
// arrives. Errors name it.
class StagingFile {
 public:
  StagingFile(Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  std::expected<std::uint64_t, std::string> size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(io_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Hands the file's bytes, from the first, to `use` piece by piece; the offset ends after them.
  template <class Use>
  std::optional<std::string> read_all(Use&& use) {
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return io_text(errno);
    std::vector<std::byte> buf(1 << 20);
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return io_text(errno);
      if (n == 0) return std::nullopt;
      use(std::span<const std::byte>(buf.data(), static_cast<std::size_t>(n)));
    }
  }

  std::optional<std::string> empty() {
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) < 0) return io_text(errno);
    return std::nullopt;
  }

  std::optional<std::string> write(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return io_text(errno);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  Fd take() { return std::move(fd_); }

 private:
  std::string io_text(int e) const { return errors::io(path_, fs::os_error_text(e)); }

  Fd fd_;
  std::filesystem::path path_;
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
      end_.reset();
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
      // A reply that reached the end its range announced is done, whatever else it would send.
      if (!result && next_ != Next::RangeEnd)
        return std::unexpected(errors::package_failed(result.error().message()));
      if (!accepted_) return std::unexpected(errors::package_status(status_));
      if (expected_ && staged_.size != *expected_)
        return std::unexpected(errors::package_failed("the package ended early"));
      return finish();
    }
    return std::unexpected(errors::package_failed("the package host does not continue a download"));
  }

  bool too_large() const { return too_large_; }

 private:
  enum class Next { Body, RangeEnd, StartOver, Complete };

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
      end_ = range->last + 1;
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
    // Bytes past the end of the announced range are not the package's: never written.
    const bool last = end_ && chunk.size() >= *end_ - staged_.size;
    if (last) chunk = chunk.first(static_cast<std::size_t>(*end_ - staged_.size));
    if (chunk.size() > limits_.max_bytes - staged_.size) return stop(errors::package_too_large(limits_.max_bytes), true);
    if (!chunk.empty()) {
      if (auto e = file_.write(chunk)) return stop(std::move(*e));
      take(chunk);
      on_chunk_(chunk.size(), expected_);
    }
    if (last) next_ = Next::RangeEnd;
    return !last;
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
    staged_.prehash = hash_.finish();
    staged_.file = file_.take();
    return std::move(staged_);
  }

  StagingFile& file_;
  const PackageLimits& limits_;
  const shell::Updater::ChunkCallback& on_chunk_;
  StagedPackage staged_;
  Prehash hash_;
  int status_ = 0;
  bool accepted_ = false;
  std::optional<std::uint64_t> expected_;  // the whole package's length, when the reply says
  std::optional<std::uint64_t> end_;       // where a range reply's bytes end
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
  if (ec) return std::unexpected(errors::io(staging.parent_path(), fs::os_error_text(ec)));
  auto opened = open_regular(staging);
  if (!opened) return std::unexpected(opened.error());
  StagingFile file(std::move(*opened), staging);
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
