// Method 8 through zlib's raw inflate.
#include <zlib.h>

#include "zip/decoder.h"
#include "zip/errors.h"

namespace brimvale::zip::detail {
namespace {

class DeflateDecoder final : public Decoder {
 public:
  DeflateDecoder(const Entry& entry, Source& source) : source_(source), out_(output_chunk(entry.size)) {}
  ~DeflateDecoder() override {
    if (ready_) inflateEnd(&z_);
  }

  std::expected<void, Error> init() {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return invalid("cannot start deflate decoder");
    ready_ = true;
    return {};
  }

  std::expected<std::span<const std::byte>, Error> next() override {
    if (done_) return std::span<const std::byte>{};
    z_.next_out = reinterpret_cast<Bytef*>(out_.data.get());
    z_.avail_out = static_cast<uInt>(out_.size);
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0) {
        auto in = source_.next();
        if (!in) return std::unexpected(in.error());
        if (in->empty()) return invalid("compressed data is truncated");
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in->data()));
        z_.avail_in = static_cast<uInt>(in->size());
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return invalid(std::string("deflate data error: ") + (z_.msg ? z_.msg : "corrupt stream"));
    }
    return std::span<const std::byte>(out_.data.get(), out_.size - z_.avail_out);
  }

 private:
  Source& source_;
  Buffer out_;
  z_stream z_{};
  bool ready_ = false;
  bool done_ = false;
};

}  // namespace

DecoderResult make_deflate_decoder(const Entry& entry, Source& source) {
  auto d = std::make_unique<DeflateDecoder>(entry, source);
  if (auto ok = d->init(); !ok) return std::unexpected(ok.error());
  return d;
}

}  // namespace brimvale::zip::detail
