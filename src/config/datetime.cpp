/*
 * Parses an RFC 3339 date-time strictly from left to right. One position is shared by the helpers,
 * which move it only past text they accept, so each step begins where the last one ended. Date and
 * time ranges are checked once the whole text has been consumed, and the fields stay in the
 * written offset instead of being converted to UTC.
 */
#include "config/datetime.h"

namespace brimvale::config {

namespace {

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, std::string_view any_of) {
  if (pos >= s.size() || any_of.find(s[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month must already be 1 to 12, as it indexes the table; 2000 is a leap year, 1900 is not.
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<DateTimeOffset> parse_rfc3339(std::string_view s) {
  DateTimeOffset d;
  std::size_t p = 0;
  auto year = digits(s, p, 4);
  if (!year || !expect(s, p, "-")) return std::nullopt;
  auto month = digits(s, p, 2);
  if (!month || !expect(s, p, "-")) return std::nullopt;
  auto day = digits(s, p, 2);
  if (!day || !expect(s, p, "Tt")) return std::nullopt;
  auto hour = digits(s, p, 2);
  if (!hour || !expect(s, p, ":")) return std::nullopt;
  auto minute = digits(s, p, 2);
  if (!minute || !expect(s, p, ":")) return std::nullopt;
  auto second = digits(s, p, 2);
  if (!second) return std::nullopt;
  if (p < s.size() && s[p] == '.') {
    const auto start = ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    if (p == start) return std::nullopt;
    // Digits past the ninth are accepted but cut off, not rounded.
    d.fraction = std::string(s.substr(start, std::min<std::size_t>(p - start, 9)));
  }
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else {
    if (p >= s.size() || (s[p] != '+' && s[p] != '-')) return std::nullopt;
    const int sign = s[p++] == '-' ? -1 : 1;
    auto oh = digits(s, p, 2);
    if (!oh || !expect(s, p, ":")) return std::nullopt;
    auto om = digits(s, p, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The sign covers hours and minutes alike: -05:30 gives -(5 * 60 + 30) = -330.
    d.offset_minutes = sign * (*oh * 60 + *om);
  }
  if (p != s.size()) return std::nullopt;
  // The month is tested first so that days_in_month never sees one outside its table.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  // 60 is a leap second.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  d.year = *year, d.month = *month, d.day = *day, d.hour = *hour, d.minute = *minute, d.second = *second;
  return d;
}

}  // namespace brimvale::config
