// The account vault: the player's saved sign-ins (at most three over all branches) and, per branch,
// the player id of the active one, kept as compact JSON in one item of the system keychain. Every
// access loads the item afresh and, where it changed the vault, saves it whole again, all under
// auth_lock(). Nothing here talks to the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "json/record.h"
#include "shell/secret_store.h"

namespace brimvale::auth {

// The keychain item: service = the application identifier, account = "player-session".
inline constexpr std::string_view kVaultService = build_config::identifier;
inline constexpr std::string_view kVaultAccount = "player-session";
inline constexpr std::size_t kVaultMaxBytes = 2400;
// Sessions that end within this many seconds are dropped on load.
inline constexpr std::int64_t kExpiryMarginSeconds = 60;

struct StoredSession {
  std::string token;
  std::optional<std::string> game_session_token;
  std::int64_t player_id = 0;
  std::optional<std::string> nickname;
  std::string branch;  // a branch name; compared byte for byte, never checked against the list
  std::int64_t expires_at = 0;
  bool operator==(const StoredSession&) const = default;
};

struct StoredAccountVault {
  std::uint8_t version = 1;
  std::map<std::string, std::int64_t, std::less<>> active_by_branch;
  std::vector<StoredSession> sessions;
  bool operator==(const StoredAccountVault&) const = default;
};

// The process-wide lock around every load-change-save of the vault. Held across keychain calls,
// never across a network request.
std::mutex& auth_lock();

// Whole seconds since 1970 from the system clock, 0 before that.
std::int64_t unix_now();

struct LoadedVault {
  StoredAccountVault vault;
  // The vault in memory differs from the item and ought to be saved.
  bool changed = false;
  // Set when the keychain itself failed (could not be reached, or refused the read). The vault is
  // then empty, but the item may hold accounts: nothing may be saved over it on this load's word.
  std::optional<std::string> store_error;
};

// Reads and repairs the vault. A missing item gives the empty vault; an unreadable value or a
// keychain failure gives the empty vault and a Warn line. Call with auth_lock() held.
LoadedVault load_vault_unlocked(shell::SecretStore& store, std::int64_t now);

// Writes the vault, refusing one whose text exceeds kVaultMaxBytes. Call with auth_lock() held.
std::expected<void, std::string> save_vault_unlocked(shell::SecretStore& store, const StoredAccountVault& vault);

// The branch's active session, electing the one with the latest end when the stored choice is
// missing or stale. `changed` says whether active_by_branch was altered.
struct Election {
  std::optional<std::size_t> index;
  bool changed = false;
};
Election active_index(StoredAccountVault& vault, std::string_view branch);

// The repairs every load makes; true when anything changed.
bool normalize_vault(StoredAccountVault& vault, std::int64_t now);
// The vault made from the older single-session form of the item.
StoredAccountVault migrate_session(StoredSession session, std::int64_t now);
// The item's text: compact JSON.
std::expected<std::string, std::string> vault_text(const StoredAccountVault& vault);

}  // namespace brimvale::auth

namespace brimvale::json {

template <>
struct RecordFields<auth::StoredSession> {
  using R = auth::StoredSession;
  static constexpr std::string_view name = "struct StoredSession";
  static constexpr auto fields = std::make_tuple(
      required("token", &R::token), optional("game_session_token", &R::game_session_token),
      required("player_id", &R::player_id), optional("nickname", &R::nickname), defaulted("branch", &R::branch),
      required("expires_at", &R::expires_at));
};

template <>
struct RecordFields<auth::StoredAccountVault> {
  using R = auth::StoredAccountVault;
  static constexpr std::string_view name = "struct StoredAccountVault";
  static constexpr auto fields = std::make_tuple(required("version", &R::version),
                                                 defaulted("active_by_branch", &R::active_by_branch),
                                                 defaulted("sessions", &R::sessions));
};

}  // namespace brimvale::json
