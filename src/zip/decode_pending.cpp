#include "zip/decoder.h"
#include "zip/errors.h"

namespace brimvale::zip::detail {

DecoderResult make_deflate64_decoder(Source&) { return bad_method(9); }
DecoderResult make_bzip2_decoder(const Entry&, Source&) { return bad_method(12); }
DecoderResult make_lzma_decoder(const Entry&, Source&) { return bad_method(14); }
DecoderResult make_xz_decoder(const Entry&, Source&) { return bad_method(95); }
DecoderResult make_zstd_decoder(const Entry&, Source&) { return bad_method(93); }
DecoderResult make_ppmd_decoder(const Entry&, Source&) { return bad_method(98); }

}  // namespace brimvale::zip::detail
