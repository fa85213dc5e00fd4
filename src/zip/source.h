// The compressed bytes of one entry, read from the archive in bounded chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "zip/zip.h"

namespace brimvale::zip::detail {

class Source {
 public:
  static constexpr std::size_t kChunk = 256 * 1024;

  Source(int fd, std::uint64_t offset, std::uint64_t size);

  // The next unread bytes, all of them consumed by this call; empty once the entry's data ends.
  std::expected<std::span<const std::byte>, Error> next();
  // Exactly `out.size()` bytes; a shorter remainder is a truncated entry.
  std::expected<void, Error> read_exact(std::span<std::byte> out);
  // Bytes not handed out yet.
  std::uint64_t remaining() const { return (end_ - pos_) + (tail_ - head_); }

 private:
  std::expected<void, Error> fill();

  int fd_;
  std::uint64_t pos_, end_;
  std::size_t cap_;
  std::unique_ptr<std::byte[]> buf_;
  std::size_t head_ = 0, tail_ = 0;
};

}  // namespace brimvale::zip::detail
