// Path and error texts as the page and the state files carry them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fs/os_error.h"
#include "text/utf8.h"

namespace brimvale::install {

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD (one per maximal invalid part).
using text::lossy_utf8;
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

using fs::os_error_text;

}  // namespace brimvale::install
