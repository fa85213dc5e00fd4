// What the LZMA and XZ decoders share: liblzma's return codes as the reader's errors, and the
// dictionary an entry may have.
#pragma once

#include <lzma.h>

#include <algorithm>
#include <cerrno>

#include "zip/decoder.h"
#include "zip/errors.h"

namespace brimvale::zip::detail {

inline std::unexpected<Error> lzma_failure(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return io("LZMA decoder", ENOMEM);
    case LZMA_MEMLIMIT_ERROR: return unsupported("LZMA dictionary is too large");
    case LZMA_OPTIONS_ERROR: return unsupported("unsupported LZMA options");
    case LZMA_BUF_ERROR: return invalid("compressed data is truncated");
    default: return invalid("LZMA data error");
  }
}

// The dictionary an LZMA or LZMA2 stream of an entry can use: never more than the entry holds,
// since no match reaches further back than the data decoded so far. Beyond the ceiling the entry
// is refused.
inline std::expected<void, Error> fit_dictionary(lzma_options_lzma& opt, std::uint64_t entry_size) {
  opt.dict_size = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(entry_size, LZMA_DICT_SIZE_MIN, std::max<std::uint32_t>(opt.dict_size, LZMA_DICT_SIZE_MIN)));
  if (opt.dict_size > kMaxDecoderMemory) return unsupported("LZMA dictionary is too large");
  return {};
}

}  // namespace brimvale::zip::detail
