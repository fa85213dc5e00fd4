// The chat gate: whether chat may be used right now, and with whose credentials. It reads the
// settings and the account vault afresh on every call, so a branch switch, a sign-in or a sign-out
// takes effect on the next one; it never touches the network. The vault may block on the
// keychain: call from a worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/client.h"
#include "settings/settings.h"
#include "shell/secret_store.h"

namespace brimvale::chat {

struct ChatAuthContext {
  std::string token;                        // bearer token of the branch's active sign-in
  std::optional<std::string> branch_token;  // test and dev only
  std::int64_t player_id = 0;
  Branch branch = Branch::Prod;  // the effective branch; never public_test

  client::Credentials credentials(std::chrono::milliseconds time_limit = client::kTimeLimit) const {
    return {token, branch_token ? std::optional<std::string_view>(*branch_token) : std::nullopt, time_limit};
  }
};

enum class ChatGateError { Unavailable = 0, NotSignedIn = 1 };

// The texts the page receives (kept word for word: the page's wording depends on them).
inline constexpr std::string_view kUnavailableText = "chat is unavailable (developer mode + test branch required)";
inline constexpr std::string_view kNotSignedInText = "not signed in for this branch";

inline std::string gate_text(ChatGateError e) {
  return std::string(e == ChatGateError::Unavailable ? kUnavailableText : kNotSignedInText);
}

// Whether the effective branch offers chat at all (everything but public_test).
bool chat_available(const LauncherSettings& s);

std::expected<ChatAuthContext, ChatGateError> chat_auth_ctx(shell::SecretStore& store);

}  // namespace brimvale::chat
