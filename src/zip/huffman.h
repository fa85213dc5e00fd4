// Huffman decoding tables for deflate and deflate64: what each symbol means, and canonical code
// lengths turned into a primary lookup table with sub-tables for codes longer than its index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimvale::zip::detail {

enum class DeflateFormat { Deflate, Deflate64 };

namespace huffman {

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

constexpr unsigned kLitLenBits = 10;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLenBits = 7;
constexpr unsigned kMaxCodeLen = 15;
// The primary table plus at most one sub-table per symbol.
constexpr std::size_t kLitLenTableSize = (1u << kLitLenBits) + 288 * (1u << (kMaxCodeLen - kLitLenBits));
constexpr std::size_t kDistTableSize = (1u << kDistBits) + 32 * (1u << (kMaxCodeLen - kDistBits));

// What each symbol decodes to, per alphabet and format.
struct Alphabets {
  std::uint32_t litlen[288];
  std::uint32_t dist[32];
  std::uint32_t codelen[19];
};
const Alphabets& alphabets(DeflateFormat format);

// Builds a decoding table for canonical Huffman code lengths. Over-subscribed lengths fail;
// an incomplete code is accepted and its unused bit patterns decode as invalid.
bool build_table(std::uint32_t* table, std::size_t capacity, const std::uint8_t* lens, unsigned n,
                 unsigned primary_bits, const std::uint32_t* symbols);

// The fixed-Huffman block's tables.
const std::uint32_t* fixed_litlen(DeflateFormat format);
const std::uint32_t* fixed_dist(DeflateFormat format);

inline constexpr std::uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace huffman
}  // namespace brimvale::zip::detail
