// Streaming decoders, one per compression method. A decoder pulls compressed bytes from its
// Source and hands out decoded data in chunks of bounded size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>

#include "zip/source.h"
#include "zip/zip.h"

namespace brimvale::zip::detail {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // The next piece of decoded data, valid until the next call; empty once the stream ended.
  virtual std::expected<std::span<const std::byte>, Error> next() = 0;
};

using DecoderResult = std::expected<std::unique_ptr<Decoder>, Error>;

// What the decoder of `entry` may hold beyond its fixed buffers, for the memory budget of an unpack
// on several threads: the window, dictionary or model of an LZMA, XZ, Zstandard or PPMd entry
// (never more than the entry can use, nor than the ceiling; a PPMd model cannot be cut to the entry,
// so it counts at the ceiling), with room for the tables beside it. Other methods keep a small, fixed
// state (bzip2's 3.6 MB at most) and count nothing.
inline std::uint64_t windowed_memory(const Entry& entry) {
  constexpr std::uint64_t kTables = 8ull << 20;  // LZMA's probabilities at lc + lp = 12; zstd's context
  switch (entry.method) {
    case 14:
    case 93:
    case 95: return std::min(entry.size, kMaxDecoderMemory) + kTables;
    case 98: return kMaxDecoderMemory + kTables;
    default: return 0;
  }
}

// Output buffer size for a decoder of an entry that declares `size` bytes.
inline std::size_t output_chunk(std::uint64_t size) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 4096, 256 * 1024));
}

// An uninitialised byte buffer (decoders overwrite it; zero-filling would cost per entry).
struct Buffer {
  explicit Buffer(std::size_t n) : data(new std::byte[n]), size(n) {}
  std::unique_ptr<std::byte[]> data;
  std::size_t size;
};

DecoderResult make_decoder(const Entry& entry, Source& source);
// Whether the entry's method is one of those above: an unknown method is refused before anything is
// read, or created for the entry.
std::expected<void, Error> check_method(const Entry& entry);

DecoderResult make_stored_decoder(Source& source);
DecoderResult make_deflate_decoder(const Entry& entry, Source& source);
DecoderResult make_deflate64_decoder(Source& source);
DecoderResult make_bzip2_decoder(const Entry& entry, Source& source);
DecoderResult make_lzma_decoder(const Entry& entry, Source& source);
DecoderResult make_xz_decoder(const Entry& entry, Source& source);
DecoderResult make_zstd_decoder(const Entry& entry, Source& source);
DecoderResult make_ppmd_decoder(const Entry& entry, Source& source);

}  // namespace brimvale::zip::detail
