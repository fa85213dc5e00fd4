/*
 * Closes owned descriptors and loops over reads and writes until the whole range is done, since
 * the system may transfer less than asked.
 */
#include "zip/fd.h"

#include <cerrno>
#include <unistd.h>

namespace brimvale::zip::detail {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int pread_exact(int fd, std::span<std::byte> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    // If 6 of 10 bytes arrive, the next turn asks for 4 at offset + 6. pread leaves the
    // descriptor's own file position alone.
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // the file shrank under us
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace brimvale::zip::detail
