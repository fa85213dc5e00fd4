// Semantic versions (major.minor.patch, optional pre-release and build parts) and their precedence:
// numbers compare numerically, a pre-release ranks below its release, build parts are ignored.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::config {

struct SemVer {
  // Digit strings without leading zeros, so that any length compares exactly.
  std::string major, minor, patch;
  std::vector<std::string> pre_release;
  std::string build;
};

// None unless the whole text is a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: equal versions with different build parts compare equal.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);

}  // namespace brimvale::config
