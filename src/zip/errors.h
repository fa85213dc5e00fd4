// Shorthands for building the reader's errors, and the fixed detail texts callers match on.
#pragma once

#include <expected>
#include <string>

#include "zip/zip.h"

namespace brimvale::zip::detail {

inline constexpr const char* kInvalidPath = "Invalid file path";
inline constexpr const char* kSymlinkTooDeep = "Extraction followed a symlink too deep";
inline constexpr const char* kSymlinkOutside = "Invalid symlink target path";

inline std::unexpected<Error> invalid(std::string detail) {
  return std::unexpected(Error{Error::Kind::Invalid, std::move(detail)});
}
inline std::unexpected<Error> unsupported(std::string detail) {
  return std::unexpected(Error{Error::Kind::Unsupported, std::move(detail)});
}
inline std::unexpected<Error> bad_method(unsigned method) {
  return std::unexpected(Error{Error::Kind::Method, std::to_string(method)});
}
// `what` names the file or step; the system's own text for `err` follows it.
std::unexpected<Error> io(const std::string& what, int err);

}  // namespace brimvale::zip::detail
