// Method 93 through libzstd's streaming decoder; several frames in a row are one entry.
#include <zstd.h>

#include "zip/decoder.h"
#include "zip/errors.h"

namespace brimvale::zip::detail {
namespace {

// Largest window a frame may ask for (1 GiB): bounds the memory an archive can make us reserve.
constexpr int kWindowLogMax = 30;

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder(const Entry& entry, Source& source)
      : source_(source), out_(output_chunk(entry.size)), ctx_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }

  std::expected<void, Error> start() {
    if (!ctx_ || ZSTD_isError(ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, kWindowLogMax)))
      return io("Zstandard decoder", ENOMEM);
    return {};
  }

  std::expected<std::span<const std::byte>, Error> next() override {
    ZSTD_outBuffer out{out_.data.get(), out_.size, 0};
    while (out.pos < out.size && !done_) {
      if (in_.pos == in_.size) {
        auto chunk = source_.next();
        if (!chunk) return std::unexpected(chunk.error());
        if (chunk->empty()) {
          // Input ends: fine between frames, truncated within one.
          if (!frame_open_) {
            done_ = true;
            break;
          }
          // The decoder may still hold output of a frame whose input it has all read.
          std::size_t before = out.pos;
          std::size_t rc = ZSTD_decompressStream(ctx_, &out, &in_);
          if (ZSTD_isError(rc)) return invalid(std::string("Zstandard data error: ") + ZSTD_getErrorName(rc));
          frame_open_ = rc != 0;
          if (frame_open_ && out.pos == before) return invalid("compressed data is truncated");
          continue;
        }
        in_ = ZSTD_inBuffer{chunk->data(), chunk->size(), 0};
      }
      std::size_t rc = ZSTD_decompressStream(ctx_, &out, &in_);
      if (ZSTD_isError(rc)) return invalid(std::string("Zstandard data error: ") + ZSTD_getErrorName(rc));
      frame_open_ = rc != 0;
    }
    return std::span<const std::byte>(out_.data.get(), out.pos);
  }

 private:
  Source& source_;
  Buffer out_;
  ZSTD_DCtx* ctx_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool frame_open_ = true;  // an entry holds at least one frame
  bool done_ = false;
};

}  // namespace

DecoderResult make_zstd_decoder(const Entry& entry, Source& source) {
  auto d = std::make_unique<ZstdDecoder>(entry, source);
  if (auto ok = d->start(); !ok) return std::unexpected(ok.error());
  return d;
}

}  // namespace brimvale::zip::detail
