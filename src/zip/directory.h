// Reading the end-of-central-directory records and the central directory itself.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "zip/zip.h"

namespace brimvale::zip::detail {

// Every offset and size in the result lies inside the file: entries' local headers and data
// come before the central directory, in disjoint ranges.
std::expected<std::vector<Entry>, Error> read_directory(int fd, std::uint64_t file_size);

}  // namespace brimvale::zip::detail
