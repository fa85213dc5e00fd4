// The fixed error texts of the accounts and services module, as the page receives them.
#pragma once

#include <string_view>

namespace brimvale::auth::texts {

inline constexpr std::string_view kVaultFull = "saved account limit reached for secure storage";
inline constexpr std::string_view kAccountNotAvailable = "account is not available for this branch";
// The page looks for these words.
inline constexpr std::string_view kInvalidCredentials = "invalid email or password";
inline constexpr std::string_view kPublicTestSignIn =
    "launcher sign-in is unavailable on Public Test; sign in inside the game";
// A sign-in is refused rather than saved over accounts that could not be read: "...: <the store's text>".
inline constexpr std::string_view kStoreUnreadable = "could not read the saved accounts from secure storage";
inline constexpr std::string_view kUnsupportedEvent = "unsupported launcher telemetry event";
inline constexpr std::string_view kInstallIdNotPersisted = "failed to persist telemetry install id";

}  // namespace brimvale::auth::texts
