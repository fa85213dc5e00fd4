// Our own inflater for raw deflate and deflate64 streams. No packaged library decodes deflate64
// (method 9), the variant with a 64 KiB window, length code 285 as base 3 plus 16 extra bits and
// distance codes 30 and 31 (14 extra bits each).
//
// Table-driven Huffman decoding (a primary table of 2^10 or 2^8 entries with sub-tables for
// longer codes), a 64-bit bit buffer refilled eight bytes at a time, and output decoded straight
// into a sliding buffer that next() hands out without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "zip/huffman.h"
#include "zip/zip.h"

namespace brimvale::zip::detail {

class Inflater {
 public:
  using Format = DeflateFormat;
  // Supplies compressed input chunk by chunk (each valid until the next call); empty at its end.
  using Pull = std::function<std::expected<std::span<const std::byte>, Error>()>;

  Inflater(Format format, Pull pull);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The next piece of decoded data, valid until the next call; empty after the final block.
  std::expected<std::span<const std::byte>, Error> next();

  struct Bits {
    const std::uint8_t* in = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint64_t buf = 0;  // bits above `count` are zero or repeat the next input byte's bits
    unsigned count = 0;
  };

 private:
  enum class State { Header, Stored, Huffman, Done };

  Bits refill_slow(Bits b);
  void fetch();
  bool consumed_past_end(const Bits& b) const { return overrun_ * 8 > b.count; }
  std::expected<void, Error> read_block_header();
  std::expected<void, Error> read_dynamic_tables(Bits& b);
  std::expected<void, Error> decode_stored();
  std::expected<void, Error> decode_huffman();

  Format format_;
  Pull pull_;
  Bits bits_;
  unsigned overrun_ = 0;  // zero bytes fed after the input ended, to let lookahead run off the end
  bool input_ended_ = false;
  std::optional<Error> input_error_;

  std::unique_ptr<std::uint8_t[]> out_;  // the last 64 KiB of output, then new output
  std::size_t pos_ = 0;
  std::size_t handed_ = 0;

  State state_ = State::Header;
  bool final_block_ = false;
  std::uint32_t stored_left_ = 0;
  const std::uint32_t* litlen_ = nullptr;  // the current block's tables: fixed or dynamic_*
  const std::uint32_t* dist_ = nullptr;
  std::unique_ptr<std::uint32_t[]> dynamic_litlen_;
  std::unique_ptr<std::uint32_t[]> dynamic_dist_;
};

}  // namespace brimvale::zip::detail
