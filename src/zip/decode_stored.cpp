#include "zip/decoder.h"

namespace brimvale::zip::detail {
namespace {

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(Source& source) : source_(source) {}
  std::expected<std::span<const std::byte>, Error> next() override { return source_.next(); }

 private:
  Source& source_;
};

}  // namespace

DecoderResult make_stored_decoder(Source& source) { return std::make_unique<StoredDecoder>(source); }

}  // namespace brimvale::zip::detail
