#include "selfupdate/package.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>

#include "fs/os_error.h"
#include "net/http.h"
#include "selfupdate/errors.h"
#include "selfupdate/minisign.h"

namespace brimvale::selfupdate {

namespace {

class StagingFile {
 public:
  explicit StagingFile(const std::filesystem::path& p)
      : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)) {}
  ~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  std::optional<std::string> write(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errors::io(fs::os_error_text(errno));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  std::optional<std::string> close() {
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return errors::io(fs::os_error_text(errno));
    return std::nullopt;
  }

 private:
  int fd_;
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
  if (!file.ok()) return std::unexpected(errors::io(fs::os_error_text(errno)));

  StagedPackage staged;
  Prehash hash;
  std::optional<std::uint64_t> announced;
  std::optional<std::string> failure;  // a local reason that stopped the transfer
  int status = 0;

  auto request = net::get(url, limits.time_limit);
  auto result = net::stream(
      request,
      [&](int reply_status, const net::Headers& headers) {
        status = reply_status;
        if (status != 200) return false;
        announced = headers.content_length();
        if (announced && *announced > limits.max_bytes) {
          failure = errors::package_too_large(limits.max_bytes);
          return false;
        }
        return true;
      },
      [&](std::span<const std::byte> chunk) {
        if (chunk.size() > limits.max_bytes - staged.size) {
          failure = errors::package_too_large(limits.max_bytes);
          return false;
        }
        for (std::size_t i = 0; i < chunk.size() && staged.size + i < staged.head.size(); ++i)
          staged.head[staged.size + i] = static_cast<std::uint8_t>(chunk[i]);
        if (auto e = file.write(chunk)) {
          failure = std::move(e);
          return false;
        }
        hash.update(chunk);
        staged.size += chunk.size();
        on_chunk(chunk.size(), announced);
        return true;
      });
  if (failure) return std::unexpected(*failure);
  if (!result) return std::unexpected(errors::package_failed(result.error().message()));
  if (status != 200) return std::unexpected(errors::package_status(status));
  if (announced && staged.size != *announced) return std::unexpected(errors::package_failed("the package ended early"));
  if (auto e = file.close()) return std::unexpected(*e);
  staged.prehash = hash.finish();
  return staged;
}

}  // namespace brimvale::selfupdate
