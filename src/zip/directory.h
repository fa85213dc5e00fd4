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

// Every offset and size in the result lies inside the file: entries' local headers and data
// come before the central directory, in disjoint ranges.
std::expected<std::vector<Entry>, Error> read_directory(int fd, std::uint64_t file_size);

}  // namespace brimvale::zip::detail
