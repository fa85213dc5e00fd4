/*
 * Answers who is signed in on a branch, and switches or removes saved accounts. The four reads go
 * through one helper that takes auth_lock(), loads the vault, elects the branch's active session,
 * saves if either step changed something, and copies the answer out. The operations that change
 * accounts take the same lock, alter their own loaded copy and report success only after the save.
 * No vault is cached between calls.
 */
#include "auth/sessions.h"

#include <algorithm>

#include "auth/texts.h"
#include "log/log.h"

namespace brimvale::auth {

namespace {

using log::target::auth;

// One pass of a reading service: load, elect, save a repair, and build the result from the vault
// in memory whether or not that save succeeded.
template <class F>
auto read_pass(shell::SecretStore& store, Branch branch, std::string_view warn_text, F&& build) {
  // std::mutex is not recursive, so build must not call anything that takes auth_lock() again.
  std::lock_guard lock(auth_lock());
  auto loaded = load_vault_unlocked(store, unix_now());
  auto election = active_index(loaded.vault, branch_name(branch));
  // After a failed keychain read the vault is empty and both flags are false, so this pass never
  // writes an empty vault over an item it could not read.
  if (loaded.changed || election.changed) {
    if (auto saved = save_vault_unlocked(store, loaded.vault); !saved)
      log::warn(auth, "auth: failed to persist {} vault: {}", warn_text, saved.error());
  }
  // The result is returned by value and the vault dies here, so build has to copy out what it
  // needs.
  return build(loaded.vault, election.index);
}

const StoredSession* at(const StoredAccountVault& v, std::optional<std::size_t> index) {
  return index ? &v.sessions[*index] : nullptr;
}

}  // namespace

PlayerSession public_session(const StoredSession& s) { return {s.player_id, s.nickname, s.branch, s.expires_at}; }

std::optional<PlayerSession> current_session(shell::SecretStore& store, Branch branch) {
  return read_pass(store, branch, "migrated", [](const StoredAccountVault& v, auto index) -> std::optional<PlayerSession> {
    if (auto* s = at(v, index)) return public_session(*s);
    return std::nullopt;
  });
}

std::optional<std::string> bearer(shell::SecretStore& store, Branch branch) {
  return read_pass(store, branch, "normalized", [](const StoredAccountVault& v, auto index) -> std::optional<std::string> {
    if (auto* s = at(v, index)) return s->token;
    return std::nullopt;
  });
}

std::optional<ChatCredentials> chat_credentials(shell::SecretStore& store, Branch branch) {
  return read_pass(store, branch, "normalized",
                   [](const StoredAccountVault& v, auto index) -> std::optional<ChatCredentials> {
                     if (auto* s = at(v, index)) return ChatCredentials{s->token, public_session(*s)};
                     return std::nullopt;
                   });
}

std::vector<PlayerAccount> accounts(shell::SecretStore& store, Branch branch) {
  const std::string_view name = branch_name(branch);
  // The election has already run, so active_by_branch either names a session that is in the vault
  // or has no entry for the branch.
  return read_pass(store, branch, "normalized", [name](const StoredAccountVault& v, auto) {
    std::optional<std::int64_t> active;
    if (auto it = v.active_by_branch.find(name); it != v.active_by_branch.end()) active = it->second;
    std::vector<PlayerAccount> list;
    for (const auto& s : v.sessions) {
      if (s.branch == name) list.push_back({s.player_id, s.nickname, s.branch, s.expires_at, s.player_id == active});
    }
    std::ranges::stable_sort(list, [](const PlayerAccount& a, const PlayerAccount& b) {
      // Both keys ascend: false sorts before true, which puts the active row first, and the
      // negated end puts the latest first. An active end of 500 beside others of 700 and 900 gives
      // 500, 900, 700.
      return std::pair(!a.active, -a.expires_at) < std::pair(!b.active, -b.expires_at);
    });
    return list;
  });
}

std::expected<PlayerSession, std::string> switch_account(shell::SecretStore& store, Branch branch,
                                                         std::int64_t player_id) {
  const std::string_view name = branch_name(branch);
  std::lock_guard lock(auth_lock());
  auto loaded = load_vault_unlocked(store, unix_now());
  auto& v = loaded.vault;
  auto it = std::ranges::find_if(v.sessions, [&](const StoredSession& s) { return s.branch == name && s.player_id == player_id; });
  if (it == v.sessions.end()) return std::unexpected(std::string(texts::kAccountNotAvailable));
  // Changing the map leaves the sessions vector alone, so the iterator stays valid down to the
  // return.
  v.active_by_branch.insert_or_assign(std::string(name), player_id);
  if (auto saved = save_vault_unlocked(store, v); !saved) return std::unexpected(saved.error());
  log::info(auth, "auth: switched active account player_id={} branch={}", player_id, name);
  return public_session(*it);
}

std::expected<std::optional<PlayerSession>, std::string> remove_account(shell::SecretStore& store, Branch branch,
                                                                        std::int64_t player_id) {
  const std::string_view name = branch_name(branch);
  std::lock_guard lock(auth_lock());
  auto loaded = load_vault_unlocked(store, unix_now());
  auto& v = loaded.vault;
  if (std::erase_if(v.sessions, [&](const StoredSession& s) { return s.branch == name && s.player_id == player_id; }) == 0)
    return std::unexpected(std::string(texts::kAccountNotAvailable));
  // Removing an account that is not the active one keeps the current choice; otherwise the
  // election below picks the remaining session with the latest end.
  if (auto it = v.active_by_branch.find(name); it != v.active_by_branch.end() && it->second == player_id)
    v.active_by_branch.erase(it);
  auto election = active_index(v, name);
  std::optional<PlayerSession> result;
  if (election.index) result = public_session(v.sessions[*election.index]);
  if (auto saved = save_vault_unlocked(store, v); !saved) return std::unexpected(saved.error());
  log::info(auth, "auth: removed account player_id={} branch={}", player_id, name);
  return result;
}

// Both steps lock for themselves, so this function must not hold auth_lock() around them. If the
// session has gone by the second step, the caller gets the kAccountNotAvailable error.
std::expected<std::optional<PlayerSession>, std::string> logout_active(shell::SecretStore& store, Branch branch) {
  // Two passes: the lock is released between them, so the session may be gone by the second.
  auto current = current_session(store, branch);
  if (!current) return std::optional<PlayerSession>{};
  return remove_account(store, branch, current->player_id);
}

}  // namespace brimvale::auth
