// Path and error texts as the page and the state files carry them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brimvale::install {

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD (one per maximal invalid part).
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// The system's own description of an error: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int err);

}  // namespace brimvale::install
