/*
 * Splits a version text into its parts and ranks two versions by them. Parsing cuts the build part
 * at the first "+", then the pre-release at the first "-", and what remains must be exactly three
 * numbers. Comparison relies on the parser having refused leading zeros, since it ranks digit
 * strings by length before content.
 */
#include "config/semver.h"

#include <algorithm>

namespace brimvale::config {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

// A numeric part: digits only, no leading zero unless it is "0".
bool numeric(std::string_view s) { return all_digits(s) && (s.size() == 1 || s[0] != '0'); }

// Dot-separated identifiers, none empty.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    // With no dot left this is the whole rest; a trailing dot leaves an empty identifier, refused
    // in the next round.
    const auto id = s.substr(0, dot);
    if (id.empty() || !std::ranges::all_of(id, is_ident_char)) return std::nullopt;
    if (pre_release && all_digits(id) && !numeric(id)) return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger, so 10 beats 9; equal lengths compare as
  // text.
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) return compare_numbers(a, b);
  // A numeric identifier ranks below one with letters or hyphens, so 1 comes before alpha.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part goes first because it may hold hyphens: in 1.0.0+a-b the "-" starts no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::string* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto part = text.substr(0, dot);
    if (!numeric(part)) return std::nullopt;
    *parts[i] = std::string(part);
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return v;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = compare_numbers(a.major, b.major); c != 0) return c;
  if (auto c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (auto c = compare_numbers(a.patch, b.patch); c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // When all shared identifiers tie, the longer list wins: alpha comes before alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace brimvale::config
