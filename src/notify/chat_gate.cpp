/*
 * Works out the effective branch from the stored settings, then looks for chat credentials on it;
 * the first check that fails supplies the refusal's text.
 */
#include "notify/chat_gate.h"

#include "app/app.h"
#include "app/branch.h"
#include "auth/sessions.h"
#include "settings/settings.h"

namespace brimvale::notify {

std::optional<std::string> chat_gate_refusal(App& app) {
  const Branch branch = effective_branch(settings::read());
  if (branch == Branch::PublicTest) return "chat is unavailable (developer mode + test branch required)";
  if (!auth::chat_credentials(app.secrets(), branch)) return "not signed in for this branch";
  return std::nullopt;
}

}  // namespace brimvale::notify
