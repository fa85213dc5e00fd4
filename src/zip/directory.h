// Reading the end-of-central-directory records and the central directory itself.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "zip/bytes.h"
#include "zip/zip.h"

namespace brimvale::zip::detail {

// The largest central directory record: the fixed part and three 16-bit-length fields.
inline constexpr std::size_t kMaxCentralRecord = kCentralHeaderSize + 3 * 0xFFFF;
// The central directory is read through one buffer of this size (256 KiB plus the largest record,
// so a refill always holds a whole record).
inline constexpr std::size_t kDirectoryBuffer = 256 * 1024 + kMaxCentralRecord;

// Where the central directory lies, how many entries it holds, and a checksum of its bytes as
// check_directory read them.
struct DirectoryInfo {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  std::uint32_t crc = 0;
};

// Reads and checks every record of the central directory, keeping none of them: every offset and
// size lies inside the file, and the entries' local headers and data come before the central
// directory, in disjoint ranges.
std::expected<DirectoryInfo, Error> check_directory(int fd, std::uint64_t file_size);

// Reads the directory that check_directory checked again, record by record, handing each entry
// to `each`; fails when its bytes are no longer those that were checked (found at the end).
std::expected<void, Error> read_directory(int fd, const DirectoryInfo& dir, const Archive::EachEntry& each);

}  // namespace brimvale::zip::detail
