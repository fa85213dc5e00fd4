// The package version of the running launcher. It lives in a translation unit of its own, so that
// the build can link the same program objects with another version (the tests' newer launcher).
#pragma once

#include <string_view>

namespace brimvale::config {

// A semantic version, from the application manifest unless the build links another version object.
std::string_view app_version();

}  // namespace brimvale::config
