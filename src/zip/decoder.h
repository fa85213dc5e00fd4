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

// The most memory one entry's window, dictionary or model may take, whatever the archive declares:
// room for the largest settings common writers use (PPMd's largest model, 256 MiB; zstd's default
// decoder limit, 128 MiB; xz -9 and 7-Zip's LZMA, 64 MiB). Below it, a decoder takes no more than
// the entry's declared size can use; an entry that needs more is refused as unsupported.
inline constexpr std::uint64_t kMaxDecoderMemory = 256ull << 20;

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

DecoderResult make_stored_decoder(Source& source);
DecoderResult make_deflate_decoder(const Entry& entry, Source& source);
DecoderResult make_deflate64_decoder(Source& source);
DecoderResult make_bzip2_decoder(const Entry& entry, Source& source);
DecoderResult make_lzma_decoder(const Entry& entry, Source& source);
DecoderResult make_xz_decoder(const Entry& entry, Source& source);
DecoderResult make_zstd_decoder(const Entry& entry, Source& source);
DecoderResult make_ppmd_decoder(const Entry& entry, Source& source);

}  // namespace brimvale::zip::detail
