// Entry names as paths below the destination folder.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "zip/zip.h"

namespace brimvale::zip::detail {

// Splits a name on "/" and "\" into plain components, dropping empty and "." parts and
// applying ".." lexically. Absolute names, names that climb above the destination and names
// holding a NUL fail with "Invalid file path". The views point into `name`.
std::expected<std::vector<std::string_view>, Error> split_entry_path(std::string_view name);

}  // namespace brimvale::zip::detail
