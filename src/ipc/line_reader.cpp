#include "ipc/line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace brimvale::ipc {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

bool LineReader::fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t had = buf_.size();
  buf_.resize(had + kChunk);
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data() + had, kChunk);
  } while (n < 0 && errno == EINTR);
  buf_.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n <= 0) eof_ = true;
  return n > 0;
}

std::optional<LineReader::Item> LineReader::next() {
  bool skipping = false;  // inside a line already known to be too long
  for (;;) {
    const char* start = buf_.data() + pos_;
    const std::size_t avail = buf_.size() - pos_;
    const void* nl = std::memchr(start, '\n', avail);
    if (nl) {
      const std::size_t len = static_cast<const char*>(nl) - start;
      pos_ += len + 1;
      if (skipping || len > max_line_) return TooLong{};
      return std::string(start, len);
    }
    if (skipping || avail > max_line_) {
      // Drop what is held of the long line and look for its end in what comes next.
      skipping = true;
      pos_ = buf_.size();
    }
    if (!fill()) {
      if (skipping) return TooLong{};
      if (pos_ == buf_.size()) return std::nullopt;
      std::string last = buf_.substr(pos_);
      pos_ = buf_.size();
      return last;
    }
  }
}

}  // namespace brimvale::ipc
