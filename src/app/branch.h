// Branch selection and developer mode: which branch every subsystem acts for, and the access
// tokens of the developer branches.
#pragma once

#include <optional>
#include <string_view>

#include "settings/settings.h"

namespace brimvale {

// Header that carries a developer branch's token on stats, sign-in, profile and chat requests.
inline constexpr std::string_view kBranchTokenHeader = "X-Brimvale-Branch-Token";

// `prod` in place of `test` or `dev` while developer mode is locked; otherwise the stored branch.
Branch effective_branch(const LauncherSettings& s);

// The branch's access token (test and dev only). Callers pass the effective branch, so a token
// leaves the process only while developer mode is unlocked.
std::optional<std::string_view> branch_token(Branch b);

// Whether a (trimmed) password matches the configured developer-mode digest.
bool dev_mode_password_matches(std::string_view password);

}  // namespace brimvale
