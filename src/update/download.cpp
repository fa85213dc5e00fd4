#include "update/download.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

#include "install/text.h"
#include "log/log.h"
#include "update/background_hash.h"
#include "update/sha256.h"

namespace brimvale::update {

namespace {

namespace fsys = std::filesystem;
using log::target::update;
using Clock = std::chrono::steady_clock;

UpdateError io_error(const std::error_code& ec) { return UpdateError::io(install::os_error_text(ec)); }
UpdateError io_error(int err) { return UpdateError::io(install::os_error_text(err)); }

// The partial file, written through buffers of 256 KiB so that small network chunks become large
// writes; each buffer, once written, goes to the digest's own thread while the next ones fill.
class PartialFile {
 public:
  static std::expected<PartialFile, UpdateError> open(const fsys::path& path, bool append, Sha256& hasher) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return std::unexpected(io_error(errno));
    return PartialFile(fd, hasher);
  }
  PartialFile(PartialFile&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), hash_(std::move(o.hash_)), buf_(o.buf_), used_(o.used_),
        unstarted_(o.unstarted_) {}
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, UpdateError> write(std::span<const std::byte> chunk) {
    while (!chunk.empty()) {
      const std::size_t n = std::min(chunk.size(), buf_.size() - used_);
      std::memcpy(buf_.data() + used_, chunk.data(), n);
      used_ += n;
      chunk = chunk.subspan(n);
      if (used_ == buf_.size())
        if (auto r = flush(); !r) return r;
    }
    return {};
  }

  // Writes what is buffered and closes; no flush to the device is forced. Every byte written is
  // in the digest afterwards.
  std::expected<void, UpdateError> close() {
    auto r = flush();
    hash_->finish();
    const int rc = ::close(std::exchange(fd_, -1));
    if (!r) return r;
    if (rc != 0) return std::unexpected(io_error(errno));
    return {};
  }

 private:
  // Writes past 256 KiB gain nothing, and a 1 MiB write can cost several times as much where the
  // kernel fills it with one large page-cache folio taken from memory that is slow to touch.
  static constexpr std::size_t kBuffer = 256 << 10;
  // One filling, the others written and waiting for the digest, so that neither side waits on a
  // steady link; the digest's thread is woken once per half of them.
  static constexpr std::size_t kBuffers = 8;
  // The disk is started on the archive once this much has been written since the last start:
  // fewer calls, and fewer meetings of this thread's writes with the write-back of the same file.
  static constexpr std::size_t kWriteBackEvery = 4 << 20;
  PartialFile(int fd, Sha256& hasher)
      : fd_(fd), hash_(std::make_unique<BackgroundHash>(hasher, kBuffers, kBuffer)), buf_(hash_->take()) {}

  // Only bytes that reached the file are hashed, so the digest always covers the file's content.
  std::expected<void, UpdateError> flush() {
    if (used_ == 0) return {};
    auto r = write_all(buf_.first(used_));
    if (!r) return r;
    // The archive goes to the disk while the link is busy, not in the flush after the unpack.
    unstarted_ += used_;
    if (unstarted_ >= kWriteBackEvery) {
      ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      unstarted_ = 0;
    }
    hash_->hand_over(buf_, used_);
    buf_ = hash_->take();
    used_ = 0;
    return {};
  }
  std::expected<void, UpdateError> write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(io_error(errno));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  int fd_;
  std::unique_ptr<BackgroundHash> hash_;
  std::span<std::byte> buf_;
  std::size_t used_ = 0;
  std::size_t unstarted_ = 0;  // bytes written since the disk was last started on the file
};

// One attempt's running state: what the reply said, the open partial file, the digest so far.
struct Transfer {
  Transfer(const Manifest& m, const fsys::path& p, std::uint64_t e, ProgressSink& s, const DownloadOptions& o)
      : manifest(m), partial(p), existing(e), sink(s), options(o) {}

  const Manifest& manifest;
  const fsys::path& partial;
  std::uint64_t existing;
  ProgressSink& sink;
  const DownloadOptions& options;

  int status = 0;
  std::optional<UpdateError> error;  // a local failure that stopped the transfer
  std::optional<PartialFile> file;
  Sha256 hasher;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  Clock::time_point last_report;

  bool begin(int reply_status, const net::Headers& headers) {
    status = reply_status;
    if (status < 200 || status > 299) return false;
    const bool resuming = status == 206;
    const std::uint64_t resume_from = resuming ? existing : 0;
    total = total_bytes_from_response(headers, manifest.size_bytes, resuming, existing);
    if (resuming)
      log::info(update, "download_once: resuming from byte {} of {} ({}%)", resume_from, total,
                resume_from * 100 / (total == 0 ? 1 : total));
    else
      log::info(update, "download_once: starting fresh, {} bytes expected", total);
    // The bytes already on disk were hashed before the request; a fresh reply starts over.
    if (!resuming) hasher.reset();
    auto opened = PartialFile::open(partial, resuming, hasher);
    if (!opened) return stop(opened.error());
    file.emplace(std::move(*opened));
    downloaded = resume_from;
    last_report = options.now();
    sink.report(downloaded, total, UpdatePhase::Download);
    return true;
  }

  bool receive(std::span<const std::byte> chunk) {
    if (auto r = file->write(chunk); !r) return stop(r.error());
    downloaded += chunk.size();
    if (const auto now = options.now(); now - last_report >= options.report_every) {
      sink.report(downloaded, total, UpdatePhase::Download);
      last_report = now;
    }
    return true;
  }

  bool stop(UpdateError e) {
    error = std::move(e);
    return false;
  }
};

// The digest decides; a match gives the partial file the archive's name.
std::expected<void, UpdateError> promote(const Manifest& manifest, const fsys::path& partial, const fsys::path& archive,
                                         const std::string& digest, Clock::time_point hash_start) {
  if (!sha_eq(digest, manifest.sha256)) return std::unexpected(UpdateError::hash_mismatch(manifest.sha256, digest));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hash_start).count();
  log::info(update, "download_once: SHA-256 verified ({}ms), promoting to final path", ms);
  std::error_code ec;
  if (fsys::exists(fsys::symlink_status(archive, ec)) && !fsys::remove(archive, ec) && ec) return std::unexpected(io_error(ec));
  fsys::rename(partial, archive, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

// The server has nothing after the partial file's end (416): the partial file may already be the
// whole archive, left by a run that ended before the rename. Its digest, taken before the request,
// decides.
std::expected<void, UpdateError> verify_partial_as_complete(const Manifest& manifest, const fsys::path& partial,
                                                            const fsys::path& archive, std::uint64_t existing,
                                                            Sha256& hashed, ProgressSink& sink) {
  log::info(update, "download_once: server has no bytes after byte {} (416); verifying the partial file as complete",
            existing);
  const auto total = std::max(existing, manifest.size_bytes);
  sink.report(existing, total, UpdatePhase::Verify);
  return promote(manifest, partial, archive, hashed.hex_digest(), Clock::now());
}

}  // namespace

std::expected<void, UpdateError> download_once(const Manifest& manifest, const fsys::path& archive, ProgressSink& sink,
                                               const DownloadOptions& options) {
  std::error_code ec;
  fsys::create_directories(archive.parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec));
  const auto partial = partial_path(archive);
  const std::uint64_t existing = [&] {
    std::error_code size_ec;
    const auto size = fsys::file_size(partial, size_ec);
    return size_ec ? 0 : size;
  }();

  Transfer t(manifest, partial, existing, sink, options);
  // The bytes already on disk are hashed before the request goes out, so that however large the
  // partial file is, reading it costs none of the attempt's time limit and never stalls a reply.
  if (existing > 0) {
    if (auto r = hash_file(partial, t.hasher, existing); !r) return std::unexpected(io_error(r.error()));
  }
  auto request = net::get(manifest.url, options.time_limit);
  if (existing > 0) request.range_start = existing;
  auto result = net::stream(
      request, [&](int status, const net::Headers& headers) { return t.begin(status, headers); },
      [&](std::span<const std::byte> chunk) { return t.receive(chunk); });
  if (t.error) return std::unexpected(*t.error);
  if (!result) {
    // Every byte received stays on disk, so the next attempt resumes after it.
    if (t.file) (void)t.file->close();
    return std::unexpected(UpdateError::http(result.error().message(), result.error().transient()));
  }
  if (t.status == 416 && existing > 0)
    return verify_partial_as_complete(manifest, partial, archive, existing, t.hasher, sink);
  if (t.status < 200 || t.status > 299) return std::unexpected(UpdateError::unexpected_status(static_cast<std::uint16_t>(t.status)));

  if (auto closed = t.file->close(); !closed) return std::unexpected(closed.error());
  sink.report(t.downloaded, t.total, UpdatePhase::Download);
  log::info(update, "download_once: download complete ({} bytes), verifying SHA-256", t.downloaded);
  sink.report(t.downloaded, t.total, UpdatePhase::Verify);
  const auto hash_start = Clock::now();
  return promote(manifest, partial, archive, t.hasher.hex_digest(), hash_start);
}

std::expected<void, UpdateError> download_and_verify(const Manifest& manifest, const fsys::path& archive,
                                                     ProgressSink& sink, const DownloadOptions& options) {
  log::info(update, "download_and_verify: version={} url={} target={}", manifest.version,
            net::shown_url(manifest.url), archive.string());
  auto first = download_once(manifest, archive, sink, options);
  if (first) {
    log::info(update, "download_and_verify: succeeded");
    return first;
  }
  std::error_code ignored;
  if (first.error().kind != UpdateError::Kind::HashMismatch) {
    log::warn(update, "download_and_verify: failed with non-retryable error: {}", first.error().message());
    return first;
  }
  log::warn(update, "download_and_verify: hash mismatch (expected {}, got {}); dropping partial + retrying",
            first.error().first, first.error().second);
  fsys::remove(partial_path(archive), ignored);
  auto second = download_once(manifest, archive, sink, options);
  if (second) return second;
  log::warn(update, "download_and_verify: retry also failed, cleaning up partial");
  fsys::remove(partial_path(archive), ignored);
  return second;
}

}  // namespace brimvale::update
