/*
 * Decides which branch the settings really select, which build token goes with it, and whether a
 * typed password matches the build's digest. Test and Dev take effect only while dev_mode_unlocked
 * is set; otherwise the result is Prod.
 */
#include "lib/branch.h"

#include <openssl/crypto.h>

#include "build_config.h"
#include "config/config.h"

namespace brimvale {

Branch effective_branch(const LauncherSettings& s) {
  if ((s.branch == Branch::Test || s.branch == Branch::Dev) && !s.dev_mode_unlocked) return Branch::Prod;
  return s.branch;
}

std::optional<std::string_view> branch_token(Branch b) {
  switch (b) {
    case Branch::Test: return build_config::test_branch_token;
    case Branch::Dev: return build_config::dev_branch_token;
    default: return std::nullopt;
  }
}

namespace {

// Unicode white space, as UTF-8 sequences, trimmed from both ends of the password.
bool strip_space_prefix(std::string_view& s, bool back) {
  static constexpr std::string_view kSpaces[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto sp : kSpaces) {
    // Whole sequences are compared, so a multi-byte space goes in one step and no UTF-8 character
    // is cut in half.
    if (back ? s.ends_with(sp) : s.starts_with(sp)) {
      back ? s.remove_suffix(sp.size()) : s.remove_prefix(sp.size());
      return true;
    }
  }
  return false;
}

}  // namespace

bool dev_mode_password_matches(std::string_view password) {
  while (strip_space_prefix(password, false)) {
  }
  while (strip_space_prefix(password, true)) {
  }
  std::string digest = config::sha256_hex(password);
  auto expected = build_config::dev_mode_digest;
  // Both lengths are checked first because CRYPTO_memcmp reads 64 bytes from each side; its
  // running time does not show where they differ.
  return digest.size() == 64 && expected.size() == 64 && CRYPTO_memcmp(digest.data(), expected.data(), 64) == 0;
}

}  // namespace brimvale
