#include "zip/inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "zip/errors.h"

namespace brimvale::zip::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

// A table entry: bits 0-7 code length to drop, 8-15 kind, 16-31 value.
// Kinds 0..16 are a base value followed by that many extra bits (lengths, distances, code-length
// symbols); the rest are below.
constexpr std::uint32_t kLiteral = 0x40;
constexpr std::uint32_t kEndOfBlock = 0x41;
constexpr std::uint32_t kInvalidCode = 0x42;
constexpr std::uint32_t kLink = 0x80;  // | sub-table bits; value = sub-table offset

constexpr std::uint32_t entry(std::uint32_t kind, std::uint32_t value) { return kind << 8 | value << 16; }
constexpr std::uint32_t kind_of(std::uint32_t e) { return e >> 8 & 0xFF; }
constexpr std::uint32_t value_of(std::uint32_t e) { return e >> 16; }

constexpr std::size_t kWindow = 1u << 16;
constexpr std::size_t kMaxMatch = 65538;
constexpr std::size_t kOutSize = 512 * 1024;
// Decoding stops once output passes this, leaving room for one more match plus the 8-byte
// over-copy of match copying.
constexpr std::size_t kOutLimit = kOutSize - kMaxMatch - 16;
constexpr unsigned kCodeLenBits = 7;
constexpr unsigned kMaxCodeLen = 15;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// What each symbol decodes to, per alphabet and format.
struct Alphabets {
  std::uint32_t litlen[288];
  std::uint32_t dist[32];
  std::uint32_t codelen[19];
};

Alphabets make_alphabets(Inflater::Format format) {
  bool d64 = format == Inflater::Format::Deflate64;
  Alphabets a{};
  for (std::uint32_t s = 0; s < 256; ++s) a.litlen[s] = entry(kLiteral, s);
  a.litlen[256] = entry(kEndOfBlock, 0);
  for (std::uint32_t s = 257; s < 286; ++s) a.litlen[s] = entry(kLengthExtra[s - 257], kLengthBase[s - 257]);
  if (d64) a.litlen[285] = entry(16, 3);
  a.litlen[286] = a.litlen[287] = entry(kInvalidCode, 0);
  for (std::uint32_t s = 0; s < 32; ++s) a.dist[s] = entry(kDistExtra[s], kDistBase[s]);
  if (!d64) a.dist[30] = a.dist[31] = entry(kInvalidCode, 0);
  for (std::uint32_t s = 0; s < 19; ++s) a.codelen[s] = entry(0, s);
  return a;
}

const Alphabets& alphabets(Inflater::Format format) {
  static const Alphabets deflate = make_alphabets(Inflater::Format::Deflate);
  static const Alphabets deflate64 = make_alphabets(Inflater::Format::Deflate64);
  return format == Inflater::Format::Deflate64 ? deflate64 : deflate;
}

unsigned reverse_bits(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i, code >>= 1) r = r << 1 | (code & 1);
  return r;
}

// Builds a decoding table for canonical Huffman code lengths. Over-subscribed lengths fail;
// an incomplete code is accepted and its unused bit patterns decode as invalid.
bool build_table(std::uint32_t* table, std::size_t capacity, const std::uint8_t* lens, unsigned n,
                 unsigned primary_bits, const std::uint32_t* symbols) {
  unsigned count[kMaxCodeLen + 1] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  count[0] = 0;
  int left = 1;
  for (unsigned len = 1; len <= kMaxCodeLen; ++len) {
    left = (left << 1) - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  unsigned offset[kMaxCodeLen + 2] = {};
  for (unsigned len = 1; len <= kMaxCodeLen; ++len) offset[len + 1] = offset[len] + count[len];
  std::uint16_t sorted[288];
  for (unsigned s = 0; s < n; ++s)
    if (lens[s]) sorted[offset[lens[s]]++] = static_cast<std::uint16_t>(s);

  const std::uint32_t invalid_entry = entry(kInvalidCode, 0);
  std::fill(table, table + (std::size_t{1} << primary_bits), invalid_entry);
  std::size_t next_free = std::size_t{1} << primary_bits;
  unsigned remaining[kMaxCodeLen + 1];
  std::copy(std::begin(count), std::end(count), std::begin(remaining));
  unsigned code = 0, i = 0;
  unsigned group_prefix = ~0u, group_bits = 0;
  std::size_t group_start = 0;
  for (unsigned len = 1; len <= kMaxCodeLen; ++len, code <<= 1) {
    for (unsigned k = 0; k < count[len]; ++k, ++code, --remaining[len]) {
      std::uint32_t e = symbols[sorted[i++]] | len;
      unsigned rev = reverse_bits(code, len);
      if (len <= primary_bits) {
        for (unsigned j = rev; j < (1u << primary_bits); j += 1u << len) table[j] = e;
        continue;
      }
      unsigned prefix = code >> (len - primary_bits);
      if (prefix != group_prefix) {
        // A new sub-table, just wide enough for the codes that share this prefix.
        unsigned bits = len - primary_bits;
        int space = 1 << bits;
        while (bits + primary_bits < kMaxCodeLen) {
          space -= static_cast<int>(remaining[bits + primary_bits]);
          if (space <= 0) break;
          ++bits;
          space <<= 1;
        }
        if (next_free + (std::size_t{1} << bits) > capacity) return false;
        group_prefix = prefix;
        group_bits = bits;
        group_start = next_free;
        next_free += std::size_t{1} << bits;
        std::fill(table + group_start, table + next_free, invalid_entry);
        table[reverse_bits(prefix, primary_bits)] =
            entry(kLink | group_bits, static_cast<std::uint32_t>(group_start)) | primary_bits;
      }
      for (unsigned j = rev >> primary_bits; j < (1u << group_bits); j += 1u << (len - primary_bits))
        table[group_start + j] = e;
    }
  }
  return true;
}

struct FixedTables {
  std::uint32_t litlen[Inflater::kLitLenTableSize];
  std::uint32_t dist[Inflater::kDistTableSize];
};

FixedTables make_fixed(Inflater::Format format) {
  FixedTables t;
  std::uint8_t lens[288];
  std::fill(lens, lens + 144, 8);
  std::fill(lens + 144, lens + 256, 9);
  std::fill(lens + 256, lens + 280, 7);
  std::fill(lens + 280, lens + 288, 8);
  build_table(t.litlen, Inflater::kLitLenTableSize, lens, 288, Inflater::kLitLenBits, alphabets(format).litlen);
  std::fill(lens, lens + 32, 5);
  build_table(t.dist, Inflater::kDistTableSize, lens, 32, Inflater::kDistBits, alphabets(format).dist);
  return t;
}

const FixedTables& fixed_tables(Inflater::Format format) {
  static const FixedTables deflate = make_fixed(Inflater::Format::Deflate);
  static const FixedTables deflate64 = make_fixed(Inflater::Format::Deflate64);
  return format == Inflater::Format::Deflate64 ? deflate64 : deflate;
}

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
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

}  // namespace

Inflater::Inflater(Format format, Pull pull)
    : format_(format), pull_(std::move(pull)), out_(new std::uint8_t[kOutSize]) {}

Inflater::~Inflater() = default;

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
      ++overrun_;
      b.count += 8;
      continue;
    }
    b.buf |= std::uint64_t{*b.in++} << b.count;
    b.count += 8;
  }
  return b;
}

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
    drop(b, b.count & 7);
    REFILL(b);
    std::uint32_t len = take(b, 16);
    std::uint32_t nlen = take(b, 16);
    if (len != (~nlen & 0xFFFF)) result = invalid("deflate data error: stored block length mismatch");
    stored_left_ = len;
    state_ = State::Stored;
  } else if (type == 1) {
    litlen_ = fixed_tables(format_).litlen;
    dist_ = fixed_tables(format_).dist;
    state_ = State::Huffman;
  } else if (type == 2) {
    result = read_dynamic_tables(b);
    state_ = State::Huffman;
  } else {
    result = invalid("deflate data error: bad block type");
  }
  bits_ = b;
  if (result && consumed_past_end(b)) return invalid("compressed data is truncated");
  return result;
}

std::expected<void, Error> Inflater::read_dynamic_tables(Bits& b) {
  const Alphabets& a = alphabets(format_);
  unsigned hlit = take(b, 5) + 257;
  unsigned hdist = take(b, 5) + 1;
  unsigned hclen = take(b, 4) + 4;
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
    if (input_error_) return std::unexpected(*input_error_);
    if (!step) {
      if (consumed_past_end(bits_)) return invalid("compressed data is truncated");
      return std::unexpected(step.error());
    }
  }
  if (consumed_past_end(bits_)) return invalid("compressed data is truncated");
  std::span<const std::byte> piece(reinterpret_cast<const std::byte*>(out_.get()) + handed_, pos_ - handed_);
  handed_ = pos_;
  return piece;
}

}  // namespace brimvale::zip::detail
