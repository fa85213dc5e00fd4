/*
 * Turns canonical code lengths into lookup tables that resolve a symbol in one or two reads. The
 * per-format alphabets say what each symbol decodes to and leave the low byte of an entry at zero;
 * build_table() merges the code length into that byte and copies the entry to each index its code
 * can appear at. The fixed tables go through the same path as those of dynamic blocks, but sit in
 * statics that are built on first use and not changed afterwards, so threads can share them.
 */
#include "zip/huffman.h"

#include <algorithm>
#include <iterator>

namespace brimvale::zip::detail::huffman {
namespace {

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The last two places matter to deflate64 alone: symbol 31 reaches 49153 + 16383 = 65536, while
// symbol 29 ends at 32768.
constexpr std::uint16_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

Alphabets make_alphabets(DeflateFormat format) {
  bool d64 = format == DeflateFormat::Deflate64;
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

// Codes are sent from their top bit, yet the first bit read is bit 0 of the buffer, so a table
// index is the code backwards: 110 of length 3 becomes 011.
unsigned reverse_bits(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i, code >>= 1) r = r << 1 | (code & 1);
  return r;
}

struct FixedTables {
  std::uint32_t litlen[kLitLenTableSize];
  std::uint32_t dist[kDistTableSize];
};

FixedTables make_fixed(DeflateFormat format);

const FixedTables& fixed_tables(DeflateFormat format) {
  static const FixedTables deflate = make_fixed(DeflateFormat::Deflate);
  static const FixedTables deflate64 = make_fixed(DeflateFormat::Deflate64);
  return format == DeflateFormat::Deflate64 ? deflate64 : deflate;
}

}  // namespace

const Alphabets& alphabets(DeflateFormat format) {
  static const Alphabets deflate = make_alphabets(DeflateFormat::Deflate);
  static const Alphabets deflate64 = make_alphabets(DeflateFormat::Deflate64);
  return format == DeflateFormat::Deflate64 ? deflate64 : deflate;
}

// Needs lengths of at most 15 and n of at most 288, the sizes of the arrays here. After a false
// return the table may be half filled.
bool build_table(std::uint32_t* table, std::size_t capacity, const std::uint8_t* lens, unsigned n,
                 unsigned primary_bits, const std::uint32_t* symbols) {
  unsigned count[kMaxCodeLen + 1] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  count[0] = 0;
  // Codes still free at each length, doubling per bit. Three codes of length 1 leave 2 - 3 = -1,
  // more codes than there are patterns.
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
  // The shift after each length carries the numbering on: lengths 1, 2, 2 get 0, then (0 + 1) << 1
  // = 10 and 11 in binary.
  for (unsigned len = 1; len <= kMaxCodeLen; ++len, code <<= 1) {
    for (unsigned k = 0; k < count[len]; ++k, ++code, --remaining[len]) {
      std::uint32_t e = symbols[sorted[i++]] | len;
      unsigned rev = reverse_bits(code, len);
      if (len <= primary_bits) {
        // The bits above the code belong to whatever follows it, so each index ending in the code
        // gets the entry: length 3 in a 10-bit table fills 128 slots.
        for (unsigned j = rev; j < (1u << primary_bits); j += 1u << len) table[j] = e;
        continue;
      }
      unsigned prefix = code >> (len - primary_bits);
      // Codes with the same first bits come one after another, so remembering a single open group
      // is enough.
      if (prefix != group_prefix) {
        // A new sub-table, just wide enough for the codes that share this prefix.
        unsigned bits = len - primary_bits;
        int space = 1 << bits;
        // Widens until the codes left fill the space. With 8 primary bits, one 9-bit and two
        // 10-bit codes: 2 - 1 leaves 1, doubled to 2, minus 2 is 0, so the sub-table takes two
        // bits.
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

namespace {

// Symbols that decode as invalid get lengths too: 286 and 287 use 8-bit codes and so push the
// 9-bit ones up. The lengths fill the code exactly and none exceeds the primary index, so neither
// build can fail.
FixedTables make_fixed(DeflateFormat format) {
  FixedTables t;
  std::uint8_t lens[288];
  std::fill(lens, lens + 144, 8);
  std::fill(lens + 144, lens + 256, 9);
  std::fill(lens + 256, lens + 280, 7);
  std::fill(lens + 280, lens + 288, 8);
  build_table(t.litlen, kLitLenTableSize, lens, 288, kLitLenBits, alphabets(format).litlen);
  std::fill(lens, lens + 32, 5);
  build_table(t.dist, kDistTableSize, lens, 32, kDistBits, alphabets(format).dist);
  return t;
}

}  // namespace

const std::uint32_t* fixed_litlen(DeflateFormat format) { return fixed_tables(format).litlen; }
const std::uint32_t* fixed_dist(DeflateFormat format) { return fixed_tables(format).dist; }

}  // namespace brimvale::zip::detail::huffman
