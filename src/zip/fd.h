// Owning file descriptor and whole-range reads and writes that retry short transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace brimvale::zip::detail {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Reads exactly `out.size()` bytes at `offset`; returns 0, or errno (EIO for a short file).
int pread_exact(int fd, std::span<std::byte> out, std::uint64_t offset);
// Writes all of `data`; returns 0 or errno.
int write_all(int fd, std::span<const std::byte> data);

}  // namespace brimvale::zip::detail
