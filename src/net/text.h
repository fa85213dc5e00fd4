#pragma once
// Internal: ASCII helpers for header names, which compare without regard to case.

#include <algorithm>
#include <string>
#include <string_view>

namespace brimvale::net::detail {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

inline std::string lowered(std::string_view text) {
  std::string out{text};
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

}  // namespace brimvale::net::detail
