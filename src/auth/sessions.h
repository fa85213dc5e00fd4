// The session services: the only way the rest of the launcher learns who is signed in, and the
// account operations behind the page's account commands. Each call reads the vault afresh under
// auth_lock(), repairs it where needed and may block on the keychain: call from a worker thread or
// the dispatcher's keychain lane, never from the main thread. Callers pass the effective branch.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "auth/vault.h"
#include "json/record.h"
#include "settings/settings.h"
#include "shell/secret_store.h"

namespace brimvale::auth {

// The public view of a saved sign-in: never a token.
struct PlayerSession {
  std::int64_t player_id = 0;
  std::optional<std::string> nickname;
  std::string branch;
  std::int64_t expires_at = 0;
  bool operator==(const PlayerSession&) const = default;
};

// One row of the accounts list.
struct PlayerAccount {
  std::int64_t player_id = 0;
  std::optional<std::string> nickname;
  std::string branch;
  std::int64_t expires_at = 0;
  bool active = false;  // the active account of its branch
  bool operator==(const PlayerAccount&) const = default;
};

// What the chat client needs of the active session (the chat gate adds the branch and its token).
struct ChatCredentials {
  std::string token;
  PlayerSession session;
};

PlayerSession public_session(const StoredSession& s);

// None of these four fails: a keychain that cannot be read is an empty vault to them.
std::optional<PlayerSession> current_session(shell::SecretStore& store, Branch branch);
std::optional<std::string> bearer(shell::SecretStore& store, Branch branch);
std::optional<ChatCredentials> chat_credentials(shell::SecretStore& store, Branch branch);
// The branch's accounts: the active one first, then by end, latest first.
std::vector<PlayerAccount> accounts(shell::SecretStore& store, Branch branch);

// Makes the branch's saved account of that player the active one.
std::expected<PlayerSession, std::string> switch_account(shell::SecretStore& store, Branch branch,
                                                         std::int64_t player_id);
// Deletes that saved account; answers the branch's active session afterwards.
std::expected<std::optional<PlayerSession>, std::string> remove_account(shell::SecretStore& store, Branch branch,
                                                                        std::int64_t player_id);
// Removes the branch's active session (none when nobody is signed in there).
std::expected<std::optional<PlayerSession>, std::string> logout_active(shell::SecretStore& store, Branch branch);

}  // namespace brimvale::auth

namespace brimvale::json {

template <>
struct RecordFields<auth::PlayerSession> {
  using R = auth::PlayerSession;
  static constexpr std::string_view name = "struct PlayerSession";
  static constexpr auto fields =
      std::make_tuple(required("player_id", &R::player_id), optional("nickname", &R::nickname),
                      required("branch", &R::branch), required("expires_at", &R::expires_at));
};

template <>
struct RecordFields<auth::PlayerAccount> {
  using R = auth::PlayerAccount;
  static constexpr std::string_view name = "struct PlayerAccount";
  static constexpr auto fields =
      std::make_tuple(required("player_id", &R::player_id), optional("nickname", &R::nickname),
                      required("branch", &R::branch), required("expires_at", &R::expires_at),
                      required("active", &R::active));
};

}  // namespace brimvale::json
