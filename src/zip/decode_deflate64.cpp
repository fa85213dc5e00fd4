// Method 9 through our own inflater, whose window (64 KiB) and output buffer are fixed.
#include "zip/decoder.h"
#include "zip/inflate.h"

namespace brimvale::zip::detail {
namespace {

class Deflate64Decoder final : public Decoder {
 public:
  explicit Deflate64Decoder(Source& source)
      : inflater_(Inflater::Format::Deflate64, [&source] { return source.next(); }) {}
  std::expected<std::span<const std::byte>, Error> next() override { return inflater_.next(); }

 private:
  Inflater inflater_;
};

}  // namespace

DecoderResult make_deflate64_decoder(Source& source) { return std::make_unique<Deflate64Decoder>(source); }

}  // namespace brimvale::zip::detail
