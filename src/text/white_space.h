// Trimming by the Unicode White_Space property, as texts from people (passwords, nicknames) need.
#pragma once

#include <string_view>

namespace brimvale::text {

// The text without white space at either end; ill-formed UTF-8 is left as it is.
std::string_view trim_white_space(std::string_view s);

}  // namespace brimvale::text
