/*
 * Decides which branch is in force, finds its access token and checks the password for developer
 * mode.
 */
#include "app/branch.h"

#include <openssl/crypto.h>

#include "build_config.h"
#include "config/config.h"
#include "text/white_space.h"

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

bool dev_mode_password_matches(std::string_view password) {
  std::string digest = config::sha256_hex(text::trim_white_space(password));
  auto expected = build_config::dev_mode_digest;
  // Both lengths are checked first because the comparison reads 64 bytes from each side; a
  // configured digest of any other length matches no password.
  return digest.size() == 64 && expected.size() == 64 && CRYPTO_memcmp(digest.data(), expected.data(), 64) == 0;
}

}  // namespace brimvale
