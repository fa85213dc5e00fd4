/*
 * Picks the decoder for an entry from its numeric compression method; check_method answers the
 * same question without building anything.
 */
#include "zip/decoder.h"

#include "zip/errors.h"

namespace brimvale::zip::detail {

DecoderResult make_decoder(const Entry& entry, Source& source) {
  switch (entry.method) {
    case 0: return make_stored_decoder(source);
    case 8: return make_deflate_decoder(entry, source);
    case 9: return make_deflate64_decoder(source);
    case 12: return make_bzip2_decoder(entry, source);
    case 14: return make_lzma_decoder(entry, source);
    case 93: return make_zstd_decoder(entry, source);
    case 95: return make_xz_decoder(entry, source);
    case 98: return make_ppmd_decoder(entry, source);
    default: return bad_method(entry.method);
  }
}

// The codes here must match the cases of make_decoder: one missing here is refused although a
// decoder exists, one extra passes and fails only later.
std::expected<void, Error> check_method(const Entry& entry) {
  switch (entry.method) {
    case 0: case 8: case 9: case 12: case 14: case 93: case 95: case 98: return {};
    default: return bad_method(entry.method);
  }
}

}  // namespace brimvale::zip::detail
