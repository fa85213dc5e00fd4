/*
 * Derives the effective branch from the settings, refuses public_test before the vault is asked,
 * then bundles that branch's sign-in with its branch token.
 */
#include "chat/gate.h"

#include "app/branch.h"
#include "auth/sessions.h"

namespace brimvale::chat {

bool chat_available(const LauncherSettings& s) { return effective_branch(s) != Branch::PublicTest; }

std::expected<ChatAuthContext, ChatGateError> chat_auth_ctx(shell::SecretStore& store) {
  const Branch branch = effective_branch(settings::read());
  if (branch == Branch::PublicTest) return std::unexpected(ChatGateError::Unavailable);
  auto credentials = auth::chat_credentials(store, branch);
  if (!credentials) return std::unexpected(ChatGateError::NotSignedIn);
  std::optional<std::string> token;
  if (auto t = branch_token(branch)) token.emplace(*t);
  // Only token is moved out, so credentials->session is still intact when player_id is read after
  // it.
  return ChatAuthContext{std::move(credentials->token), std::move(token), credentials->session.player_id, branch};
}

}  // namespace brimvale::chat
