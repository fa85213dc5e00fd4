// Semantic-version precedence as the self-updater uses it to decide what is newer.
#include <gtest/gtest.h>

#include "config/semver.h"

namespace brimvale {
namespace {

// A text that does not parse fails the test but still yields a default version, so the comparison
// that called this can go on.
config::SemVer v(std::string_view text) {
  auto parsed = config::parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(config::SemVer{});
}

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Each is strictly below the next.
  const char* ascending[] = {"0.9.99",        "1.0.0-0",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",
                             "1.0.1",         "1.2.0",        "1.10.0",       "2.0.0",         "18446744073709551616.0.0"};
  // Compares neighbours in both directions. Numeric parts compare as numbers, so beta.2 is below
  // beta.11 and 1.2.0 below 1.10.0, where plain text order would reverse them. The last major
  // number is 2 to the power 64, one more than a 64-bit integer holds.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(v(ascending[i]) < v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_FALSE(v(ascending[i + 1]) < v(ascending[i])) << ascending[i + 1];
  }
  EXPECT_TRUE((v("1.0.0+build.5") <=> v("1.0.0")) == 0) << "build parts do not count";
  EXPECT_TRUE((v("1.0.0-rc.1+x") <=> v("1.0.0-rc.1+y")) == 0);
}

TEST(SemVer, RejectsWhatIsNotOne) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
                           "1.0.0-a..b", "1.0.0+", "1.0.0-a b", "1.0.0 ", " 1.0.0", "1.0.-1", "1.0.0-é"})
    EXPECT_FALSE(config::parse_semver(text)) << text;
  // Leading zeros are refused only in numbers that count for precedence: "0a" is not purely
  // numeric and "001" is a build part, so both pass, unlike "1.0.0-01" above.
  for (const char* text : {"0.0.0", "1.0.0-0a", "1.0.0-x-y.z", "1.0.0+001", "1.0.0-rc.1+build.2"})
    EXPECT_TRUE(config::parse_semver(text)) << text;
}

}  // namespace
}  // namespace brimvale
