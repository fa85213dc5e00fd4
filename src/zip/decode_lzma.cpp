// Method 14: LZMA behind the ZIP LZMA header, through liblzma's raw decoder.
#include <lzma.h>

#include <array>

#include "zip/bytes.h"
#include "zip/decoder.h"
#include "zip/errors.h"
#include "zip/lzma_errors.h"

namespace brimvale::zip::detail {
namespace {

constexpr std::uint16_t kLzmaEndMarkerFlag = 0x0002;

class LzmaDecoder final : public Decoder {
 public:
  LzmaDecoder(const Entry& entry, Source& source) : source_(source), out_(output_chunk(entry.size)) {}
  ~LzmaDecoder() override { lzma_end(&strm_); }

  lzma_stream& stream() { return strm_; }

  std::expected<std::span<const std::byte>, Error> next() override {
    strm_.next_out = reinterpret_cast<std::uint8_t*>(out_.data.get());
    strm_.avail_out = out_.size;
    while (strm_.avail_out > 0 && !done_) {
      if (strm_.avail_in == 0 && action_ == LZMA_RUN) {
        auto in = source_.next();
        if (!in) return std::unexpected(in.error());
        if (in->empty()) action_ = LZMA_FINISH;
        strm_.next_in = reinterpret_cast<const std::uint8_t*>(in->data());
        strm_.avail_in = in->size();
      }
      lzma_ret rc = lzma_code(&strm_, action_);
      if (rc == LZMA_STREAM_END) {
        done_ = true;
      } else if (rc != LZMA_OK) {
        return lzma_failure(rc);
      }
    }
    return std::span<const std::byte>(out_.data.get(), out_.size - strm_.avail_out);
  }

 private:
  Source& source_;
  Buffer out_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  lzma_action action_ = LZMA_RUN;
  bool done_ = false;
};

// The ZIP LZMA header: version (2 bytes), properties size (2), then the 5-byte LZMA properties.
std::expected<lzma_options_lzma, Error> read_lzma_header(const Entry& entry, Source& source) {
  std::array<std::byte, 9> h;
  if (auto ok = source.read_exact(std::span(h).first(4)); !ok) return std::unexpected(ok.error());
  if (le16(h.data() + 2) != 5) return unsupported("unsupported LZMA properties");
  if (auto ok = source.read_exact(std::span(h).subspan(4)); !ok) return std::unexpected(ok.error());
  unsigned d = std::to_integer<unsigned>(h[4]);
  if (d >= 9 * 5 * 5) return invalid("bad LZMA properties");
  lzma_options_lzma opt{};
  opt.lc = d % 9;
  opt.lp = d / 9 % 5;
  opt.pb = d / 45;
  opt.dict_size = le32(h.data() + 5);
  if (auto ok = fit_dictionary(opt, entry.size); !ok) return std::unexpected(ok.error());
  opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // With the end-marker flag the stream ends itself, and anything it holds past the declared size
  // is caught as an oversized entry; without it the declared size is where the stream ends.
  std::uint64_t size = (entry.flags & kLzmaEndMarkerFlag) ? UINT64_MAX : entry.size;
  opt.ext_size_low = static_cast<std::uint32_t>(size);
  opt.ext_size_high = static_cast<std::uint32_t>(size >> 32);
  return opt;
}

}  // namespace

DecoderResult make_lzma_decoder(const Entry& entry, Source& source) {
  auto opt = read_lzma_header(entry, source);
  if (!opt) return std::unexpected(opt.error());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &*opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_decoder_memusage(filters) == UINT64_MAX) return unsupported("unsupported LZMA options");
  auto d = std::make_unique<LzmaDecoder>(entry, source);
  if (lzma_ret rc = lzma_raw_decoder(&d->stream(), filters); rc != LZMA_OK) return lzma_failure(rc);
  return d;
}

}  // namespace brimvale::zip::detail
