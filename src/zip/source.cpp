/*
 * Reads one byte range of the archive through a single buffer, refilled only once it is used up,
 * so that both read calls share one position and can be mixed.
 */
#include "zip/source.h"

#include <algorithm>
#include <cstring>

#include "zip/errors.h"
#include "zip/fd.h"

namespace brimvale::zip::detail {

// The buffer is no larger than the entry: 100 bytes for a size of 100, 1 for an empty one.
Source::Source(int fd, std::uint64_t offset, std::uint64_t size)
    : fd_(fd), pos_(offset), end_(offset + size),
      cap_(static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kChunk))),
      buf_(new std::byte[cap_]) {}

// Overwrites the buffer from its start, so call it only when head_ == tail_. A failed read moves
// nothing.
std::expected<void, Error> Source::fill() {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cap_, end_ - pos_));
  if (int err = pread_exact(fd_, std::span(buf_.get(), n), pos_)) return io("reading the archive", err);
  pos_ += n;
  head_ = 0;
  tail_ = n;
  return {};
}

std::expected<std::span<const std::byte>, Error> Source::next() {
  if (head_ == tail_) {
    if (pos_ == end_) return std::span<const std::byte>{};
    if (auto ok = fill(); !ok) return std::unexpected(ok.error());
  }
  std::span<const std::byte> out(buf_.get() + head_, tail_ - head_);
  // The span points into the buffer and holds only until the next refill.
  head_ = tail_;
  return out;
}

std::expected<void, Error> Source::read_exact(std::span<std::byte> out) {
  while (!out.empty()) {
    if (head_ == tail_) {
      if (pos_ == end_) return invalid("compressed data is truncated");
      if (auto ok = fill(); !ok) return std::unexpected(ok.error());
    }
    std::size_t n = std::min(out.size(), tail_ - head_);
    std::memcpy(out.data(), buf_.get() + head_, n);
    head_ += n;
    out = out.subspan(n);
  }
  return {};
}

}  // namespace brimvale::zip::detail
