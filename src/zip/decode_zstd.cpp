// Method 93 through libzstd's streaming decoder; several frames in a row are one entry.
//
// A frame declares the window it needs, and without a content size libzstd reserves all of it,
// however little the entry holds. An entry never needs a window larger than itself, so when the
// first frame asks for more than the entry's declared size, the decoder writes straight into one
// buffer the size of the entry (libzstd's stable output buffer) and reserves no window at all.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, stable output buffer, byte-exact window limit
#include <zstd.h>
#include <zstd_errors.h>

#include <optional>

#include "zip/decoder.h"
#include "zip/errors.h"

namespace brimvale::zip::detail {
namespace {

constexpr std::size_t kMinWindow = std::size_t{1} << ZSTD_WINDOWLOG_MIN;

std::unexpected<Error> zstd_failure(std::size_t rc) {
  if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge)
    return unsupported("Zstandard window is too large");
  if (ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation) return io("Zstandard decoder", ENOMEM);
  return invalid(std::string("Zstandard data error: ") + ZSTD_getErrorName(rc));
}

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder(const Entry& entry, Source& source) : entry_(entry), source_(source), ctx_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }

  std::expected<void, Error> start() {
    if (!ctx_) return io("Zstandard decoder", ENOMEM);
    auto first = source_.next();
    if (!first) return std::unexpected(first.error());
    in_ = ZSTD_inBuffer{first->data(), first->size(), 0};
    // A header we cannot read yet is left to the decoder, which reports it as damaged or truncated.
    ZSTD_frameHeader header{};
    const bool known = ZSTD_getFrameHeader(&header, first->data(), first->size()) == 0;
    std::size_t max_window;
    if (known && header.frameType == ZSTD_frame && header.windowSize > entry_.size) {
      // The whole entry, plus one byte so that data past its declared size shows as such.
      if (entry_.size >= kMaxDecoderMemory) return unsupported("Zstandard window is too large");
      stable_ = true;
      out_buf_.emplace(static_cast<std::size_t>(entry_.size) + 1);
      max_window = std::size_t{1} << ZSTD_WINDOWLOG_MAX;
      if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx_, ZSTD_d_stableOutBuffer, 1))) return io("Zstandard decoder", EINVAL);
    } else {
      if (known && header.windowSize > kMaxDecoderMemory) return unsupported("Zstandard window is too large");
      // Later frames may not ask for more than the entry holds either.
      max_window = static_cast<std::size_t>(std::clamp<std::uint64_t>(entry_.size, kMinWindow, kMaxDecoderMemory));
      out_buf_.emplace(output_chunk(entry_.size));
    }
    out_ = ZSTD_outBuffer{out_buf_->data.get(), out_buf_->size, 0};
    if (std::size_t rc = ZSTD_DCtx_setMaxWindowSize(ctx_, max_window); ZSTD_isError(rc)) return zstd_failure(rc);
    return {};
  }

  std::expected<std::span<const std::byte>, Error> next() override {
    // The stable buffer is handed out piece by piece and never rewound; the other one is reused.
    if (!stable_) out_.pos = 0;
    const std::size_t from = out_.pos;
    while (out_.pos < out_.size && !done_) {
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
          std::size_t before = out_.pos;
          std::size_t rc = ZSTD_decompressStream(ctx_, &out_, &in_);
          if (ZSTD_isError(rc)) return zstd_failure(rc);
          frame_open_ = rc != 0;
          if (frame_open_ && out_.pos == before) return invalid("compressed data is truncated");
          continue;
        }
        in_ = ZSTD_inBuffer{chunk->data(), chunk->size(), 0};
      }
      std::size_t rc = ZSTD_decompressStream(ctx_, &out_, &in_);
      if (ZSTD_isError(rc)) return zstd_failure(rc);
      frame_open_ = rc != 0;
    }
    return std::span<const std::byte>(out_buf_->data.get() + from, out_.pos - from);
  }

 private:
  const Entry& entry_;
  Source& source_;
  ZSTD_DCtx* ctx_;
  std::optional<Buffer> out_buf_;
  ZSTD_outBuffer out_{nullptr, 0, 0};
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool stable_ = false;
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
