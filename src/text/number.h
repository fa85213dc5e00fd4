// Numbers in protocol and file text, read the same in every locale. strtod, strtol, atoi, stod,
// printf and iostreams follow the process locale, which GTK sets from the environment: under
// LANG=de_DE.UTF-8 strtod reads "1280.5" as 1280. Everything here goes through std::from_chars,
// which knows no locale, and takes a token only when every one of its characters was used.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "text/ascii.h"

namespace brimvale::text {

// The whole of `s` as an integer in `base`: digits only, a leading "-" for signed types, no "+",
// no blanks, no prefix. None when anything is left over or the value does not fit.
template <std::integral T>
std::optional<T> parse_integer(std::string_view s, int base = 10) {
  T value{};
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value, base);
  if (ec != std::errc{} || ptr != end || s.empty()) return std::nullopt;
  return value;
}

enum class NumberFault { Syntax, OutOfRange };

// The whole of `s` as a decimal number in JSON's notation ("-12.5e3"), as the nearest double.
// A value too small for a double reads as zero, as JSON readers do; one too large is out of range.
inline std::expected<double, NumberFault> parse_decimal(std::string_view s) {
  // from_chars also reads "inf" and "nan", which are no numbers here.
  const std::size_t lead = s.starts_with('-') ? 1 : 0;
  if (s.size() <= lead || !is_digit(s[lead])) return std::unexpected(NumberFault::Syntax);
  double value = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value, std::chars_format::general);
  if (ptr != end || (ec != std::errc{} && ec != std::errc::result_out_of_range)) return std::unexpected(NumberFault::Syntax);
  if (ec == std::errc{}) return value;
  // Out of range: tell underflow from overflow by the power of ten of the first significant digit.
  const bool negative = lead == 1;
  std::string_view digits = s.substr(lead);
  const auto e = digits.find_first_of("eE");
  std::int64_t power = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = digits.substr(e + 1);
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    // An exponent too long for 64 bits is far beyond either end; its sign says which.
    power = parse_integer<std::int64_t>(exp).value_or(exp.starts_with('-') ? std::numeric_limits<std::int32_t>::min()
                                                                           : std::numeric_limits<std::int32_t>::max());
    digits = digits.substr(0, e);
  }
  const auto dot = digits.find('.');
  const std::int64_t int_digits = static_cast<std::int64_t>(dot == std::string_view::npos ? digits.size() : dot);
  std::int64_t first = 0;  // index of the first non-zero digit, not counting the dot
  for (char c : digits) {
    if (c == '.') continue;
    if (c != '0') break;
    ++first;
  }
  if (int_digits - first - 1 + power < 0) return negative ? -0.0 : 0.0;
  return std::unexpected(NumberFault::OutOfRange);
}

}  // namespace brimvale::text
