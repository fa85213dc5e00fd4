/*
 * Decodes raw deflate and deflate64 into one sliding output buffer. next() drives a small state
 * machine: it runs the step for the current state (block header, stored bytes or Huffman codes)
 * until the buffer reaches its limit or the final block ends, then hands out what was added. The
 * steps work on a local copy of bits_ and store it back before a normal return, because the next
 * step resumes from there. Input that runs out is padded with zero bytes and counted, so
 * truncation shows as more bits used than were really there.
 */
#include "zip/inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "zip/errors.h"
#include "zip/huffman.h"

namespace brimvale::zip::detail {
namespace {

using namespace huffman;

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

constexpr std::size_t kWindow = 1u << 16;
constexpr std::size_t kMaxMatch = 65538;
// With the limit at 458734, a round may add two literals before its match: 458733 + 2 + 65538 + 7
// over-copied bytes = 524280, still inside 524288.
constexpr std::size_t kOutSize = 512 * 1024;
// Decoding stops once output passes this, leaving room for one more match plus the 8-byte
// over-copy of match copying.
constexpr std::size_t kOutLimit = kOutSize - kMaxMatch - 16;

// Bit-buffer primitives on a local copy of the reader state, so the hot loop keeps it in registers.
inline std::uint32_t peek(const Inflater::Bits& b, unsigned n) {
  return static_cast<std::uint32_t>(b.buf & ((std::uint64_t{1} << n) - 1));
}
inline void drop(Inflater::Bits& b, unsigned n) {
  b.buf >>= n;
  b.count -= n;
}
inline std::uint32_t take(Inflater::Bits& b, unsigned n) {
  std::uint32_t v = peek(b, n);
  drop(b, n);
  return v;
}

// A sub-table entry carries the whole code length, primary bits included, so one drop serves both
// levels and the link's own length goes unused. Unfilled slots have length 0 and drop nothing.
inline std::uint32_t decode(Inflater::Bits& b, const std::uint32_t* table, unsigned primary_bits) {
  std::uint32_t e = table[b.buf & ((1u << primary_bits) - 1)];
  if (kind_of(e) & kLink)
    e = table[value_of(e) + ((b.buf >> primary_bits) & ((1u << (kind_of(e) & 0x0F)) - 1))];
  drop(b, e & 0xFF);
  return e;
}

// Copies a match that may overlap its own output. Distances of 8 or more copy whole words and
// may write up to 7 bytes past the match, which the output buffer leaves room for.
inline void copy_match(std::uint8_t* dst, std::size_t dist, std::size_t len) {
  const std::uint8_t* src = dst - dist;
  if (dist >= 8) {
    std::uint8_t* end = dst + len;
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (dist == 1) {
    std::memset(dst, *src, len);
  } else {
    // Has to go byte by byte: at distance 3 the fourth byte read is the first one written here.
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

}  // namespace

Inflater::Inflater(Format format, Pull pull)
    : format_(format), pull_(std::move(pull)), out_(new std::uint8_t[kOutSize]) {}

Inflater::~Inflater() = default;

// Call only when the current chunk is used up, since pulling ends its validity. A failed pull also
// counts as the end of input, so the decoding loops stop pulling and next() can report the error.
void Inflater::fetch() {
  auto chunk = pull_();
  if (!chunk) {
    input_error_ = chunk.error();
    input_ended_ = true;
  } else if (chunk->empty()) {
    input_ended_ = true;
  } else {
    bits_.in = reinterpret_cast<const std::uint8_t*>(chunk->data());
    bits_.end = bits_.in + chunk->size();
  }
}

// Tops the bit buffer up to at least 57 bits, byte by byte, across input chunks; past the end
// of input it feeds zero bytes and counts them.
Inflater::Bits Inflater::refill_slow(Bits b) {
  while (b.count <= 56) {
    if (b.in == b.end) {
      if (!input_ended_) {
        bits_ = b;
        fetch();
        b.in = bits_.in;
        b.end = bits_.end;
        continue;
      }
      // Lets a code be looked up near the end although fewer real bits remain. Padding matters
      // only once used: with overrun_ at 2, 16 bits left means it is untouched, 8 means one zero
      // byte was consumed.
      ++overrun_;
      b.count += 8;
      continue;
    }
    b.buf |= std::uint64_t{*b.in++} << b.count;
    b.count += 8;
  }
  return b;
}

// Loads eight bytes but counts only the whole ones that fit: at count 20 it advances (63 - 20) >>
// 3 = 5 bytes, and 20 | 56 = 60. The partial byte above count is loaded again by the next refill,
// where OR-ing the same bits changes nothing. count must be below 64 for the shift; at least 56
// bits are there afterwards.
#define REFILL(b)                                                   \
  do {                                                              \
    if ((b).end - (b).in >= 8) {                                    \
      std::uint64_t word;                                           \
      std::memcpy(&word, (b).in, 8);                                \
      (b).buf |= word << (b).count;                                 \
      (b).in += (63 - (b).count) >> 3;                              \
      (b).count |= 56;                                              \
    } else {                                                        \
      (b) = refill_slow(b);                                         \
    }                                                               \
  } while (0)

std::expected<void, Error> Inflater::read_block_header() {
  Bits b = bits_;
  REFILL(b);
  final_block_ = take(b, 1) != 0;
  unsigned type = take(b, 2);
  std::expected<void, Error> result;
  if (type == 0) {
    // Input enters in whole bytes, so count modulo 8 is what remains of the byte the header ended
    // in; the stored lengths start at the next one.
    drop(b, b.count & 7);
    REFILL(b);
    std::uint32_t len = take(b, 16);
    std::uint32_t nlen = take(b, 16);
    if (len != (~nlen & 0xFFFF)) result = invalid("deflate data error: stored block length mismatch");
    stored_left_ = len;
    state_ = State::Stored;
  } else if (type == 1) {
    litlen_ = fixed_litlen(format_);
    dist_ = fixed_dist(format_);
    state_ = State::Huffman;
  } else if (type == 2) {
    result = read_dynamic_tables(b);
    state_ = State::Huffman;
  } else {
    result = invalid("deflate data error: bad block type");
  }
  // Stored back on failure too: zero padding can look like bad data, and next() checks bits_ to
  // report truncation instead.
  bits_ = b;
  if (result && consumed_past_end(b)) return invalid("compressed data is truncated");
  return result;
}

std::expected<void, Error> Inflater::read_dynamic_tables(Bits& b) {
  const Alphabets& a = alphabets(format_);
  unsigned hlit = take(b, 5) + 257;
  unsigned hdist = take(b, 5) + 1;
  unsigned hclen = take(b, 4) + 4;
  // The fields can reach 288 and 32; this keeps hlit within the 286 places lens has for it.
  if (hlit > 286 || (format_ == Format::Deflate && hdist > 30))
    return invalid("deflate data error: too many length or distance codes");
  std::uint8_t codelen_lens[19] = {};
  for (unsigned i = 0; i < hclen; ++i) {
    REFILL(b);
    codelen_lens[kCodeLenOrder[i]] = static_cast<std::uint8_t>(take(b, 3));
  }
  std::uint32_t codelen_table[1u << kCodeLenBits];
  if (!build_table(codelen_table, std::size(codelen_table), codelen_lens, 19, kCodeLenBits, a.codelen))
    return invalid("deflate data error: bad code lengths");

  // Both alphabets form one sequence, since a repeat may run from the literal lengths into the
  // distance lengths.
  std::uint8_t lens[286 + 32];
  unsigned total = hlit + hdist;
  for (unsigned i = 0; i < total;) {
    REFILL(b);
    std::uint32_t e = decode(b, codelen_table, kCodeLenBits);
    if (kind_of(e) == kInvalidCode) return invalid("deflate data error: bad code lengths");
    unsigned sym = value_of(e);
    if (sym < 16) {
      lens[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (i == 0) return invalid("deflate data error: repeat with no previous length");
      value = lens[i - 1];
      repeat = 3 + take(b, 2);
    } else if (sym == 17) {
      repeat = 3 + take(b, 3);
    } else {
      repeat = 11 + take(b, 7);
    }
    // Bounds the fill below: at i = 258 of 260, even the shortest repeat of 3 fails.
    if (repeat > total - i) return invalid("deflate data error: bad code lengths");
    std::fill(lens + i, lens + i + repeat, value);
    i += repeat;
  }
  if (lens[256] == 0) return invalid("deflate data error: missing end-of-block code");
  if (!dynamic_litlen_) {
    dynamic_litlen_.reset(new std::uint32_t[kLitLenTableSize]);
    dynamic_dist_.reset(new std::uint32_t[kDistTableSize]);
  }
  if (!build_table(dynamic_litlen_.get(), kLitLenTableSize, lens, hlit, kLitLenBits, a.litlen) ||
      !build_table(dynamic_dist_.get(), kDistTableSize, lens + hlit, hdist, kDistBits, a.dist))
    return invalid("deflate data error: bad code lengths");
  litlen_ = dynamic_litlen_.get();
  dist_ = dynamic_dist_.get();
  return {};
}

std::expected<void, Error> Inflater::decode_stored() {
  Bits b = bits_;
  std::uint8_t* out = out_.get();
  while (stored_left_ > 0 && pos_ < kOutLimit) {
    if (b.count >= 8) {  // whole bytes still in the bit buffer come first
      out[pos_++] = static_cast<std::uint8_t>(b.buf);
      drop(b, 8);
      --stored_left_;
      if (consumed_past_end(b)) return invalid("compressed data is truncated");
      continue;
    }
    b.buf = 0;  // what is left above `count` repeats *in, which is copied below
    b.count = 0;
    if (b.in == b.end) {
      if (input_ended_) return invalid("compressed data is truncated");
      bits_ = b;
      fetch();
      b = bits_;
      continue;
    }
    std::size_t n = std::min<std::size_t>({stored_left_, static_cast<std::size_t>(b.end - b.in), kOutLimit - pos_});
    std::memcpy(out + pos_, b.in, n);
    b.in += n;
    pos_ += n;
    stored_left_ -= static_cast<std::uint32_t>(n);
  }
  bits_ = b;
  // At the output limit bytes may remain; the state then stays Stored and the following call goes
  // on from stored_left_.
  if (stored_left_ == 0) state_ = final_block_ ? State::Done : State::Header;
  return {};
}

std::expected<void, Error> Inflater::decode_huffman() {
  Bits b = bits_;
  std::uint8_t* const out = out_.get();
  std::size_t pos = pos_;
  const std::uint32_t* const litlen = litlen_;
  const std::uint32_t* const dist_table = dist_;
  std::expected<void, Error> result;
  while (pos < kOutLimit) {
    REFILL(b);
    std::uint32_t e = decode(b, litlen, kLitLenBits);
    std::uint32_t kind = kind_of(e);
    if (kind == kLiteral) {
      out[pos++] = static_cast<std::uint8_t>(value_of(e));
      // Up to two more literals fit in what the refill left.
      if (b.count >= 30) {
        // Two more codes of at most 15 bits each need 30.
        e = decode(b, litlen, kLitLenBits);
        kind = kind_of(e);
        if (kind != kLiteral) goto not_literal;
        out[pos++] = static_cast<std::uint8_t>(value_of(e));
        e = decode(b, litlen, kLitLenBits);
        kind = kind_of(e);
        if (kind != kLiteral) goto not_literal;
        out[pos++] = static_cast<std::uint8_t>(value_of(e));
      }
      continue;
    }
  not_literal:
    if (kind > 16) {
      if (kind == kEndOfBlock) {
        state_ = final_block_ ? State::Done : State::Header;
        break;
      }
      result = invalid("deflate data error: invalid literal/length code");
      break;
    }
    // Three codes can use 45 of 56 bits, leaving 11.
    if (b.count < 16) REFILL(b);  // length extra bits: up to 16 in deflate64
    std::size_t length = value_of(e) + take(b, kind);
    REFILL(b);
    e = decode(b, dist_table, kDistBits);
    kind = kind_of(e);
    if (kind > 16) {
      result = invalid("deflate data error: invalid distance code");
      break;
    }
    std::size_t distance = value_of(e) + take(b, kind);
    // After a slide pos includes the 65536 bytes next() kept, which is as far as a distance code
    // reaches. Before the first slide it is the total output, so this catches a match from before
    // the start of the stream.
    if (distance > pos) {
      result = invalid("deflate data error: distance too far back");
      break;
    }
    copy_match(out + pos, distance, length);
    pos += length;
  }
  bits_ = b;
  pos_ = pos;
  return result;
}

std::expected<std::span<const std::byte>, Error> Inflater::next() {
  // Slides only when all output was handed out, as new output then lands where earlier pieces
  // were. The last 64 KiB stay for matches to copy from, and handed_ skips them so they are not
  // returned twice.
  if (handed_ == pos_ && pos_ >= kOutLimit) {
    std::memmove(out_.get(), out_.get() + pos_ - kWindow, kWindow);
    pos_ = handed_ = kWindow;
  }
  while (pos_ < kOutLimit && state_ != State::Done) {
    std::expected<void, Error> step;
    switch (state_) {
      case State::Header: step = read_block_header(); break;
      case State::Stored: step = decode_stored(); break;
      case State::Huffman: step = decode_huffman(); break;
      case State::Done: break;
    }
    // Checked before the step's own result: after a failed pull the step ran on zero padding, so
    // its outcome means nothing.
    if (input_error_) return std::unexpected(*input_error_);
    if (!step) {
      if (consumed_past_end(bits_)) return invalid("compressed data is truncated");
      return std::unexpected(step.error());
    }
  }
  // A step can also succeed on padding, for instance by reading seven zero bits as the fixed
  // end-of-block code, so the check is repeated after success.
  if (consumed_past_end(bits_)) return invalid("compressed data is truncated");
  std::span<const std::byte> piece(reinterpret_cast<const std::byte*>(out_.get()) + handed_, pos_ - handed_);
  handed_ = pos_;
  return piece;
}

}  // namespace brimvale::zip::detail
