/*
 * Loads, repairs and saves the sign-ins kept as one JSON item in the keychain, and elects a
 * branch's active session. Loading turns the item's text into a vault, either directly or from the
 * single-session form, and reports whether the result differs from what is stored; the caller then
 * elects, changes and saves. The load and save functions take no lock themselves, so callers hold
 * auth_lock() from the load through the save.
 */
#include "auth/vault.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "auth/texts.h"
#include "log/log.h"

namespace brimvale::auth {

namespace {

using log::target::auth;

// Far above anything the vault can hold: a bigger item is not even parsed.
constexpr std::size_t kMaxItemBytes = 64 * 1024;

std::string item_label() { return fmt::format("{} saved sign-ins", build_config::product_name); }

bool has_session(const StoredAccountVault& v, std::string_view branch, std::int64_t player_id) {
  return std::ranges::any_of(v.sessions,
                             [&](const StoredSession& s) { return s.branch == branch && s.player_id == player_id; });
}

}  // namespace

std::mutex& auth_lock() {
  static std::mutex lock;
  return lock;
}

std::int64_t unix_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(secs, 0);
}

// The order matters: blank branches are named first so that they can match, expired sessions go
// next, and active entries are checked last against the sessions that are left.
bool normalize_vault(StoredAccountVault& v, std::int64_t now) {
  bool changed = false;
  if (v.version != 1) {
    v.version = 1;
    changed = true;
  }
  for (auto& s : v.sessions) {
    if (s.branch.empty()) {
      s.branch = "prod";
      changed = true;
    }
  }
  // With now at 1000, a session ending at 1060 is dropped and one ending at 1061 stays.
  changed |= std::erase_if(v.sessions, [&](const StoredSession& s) { return s.expires_at <= now + kExpiryMarginSeconds; }) > 0;
  changed |= std::erase_if(v.active_by_branch, [&](const auto& entry) {
               return !has_session(v, entry.first, entry.second);
             }) > 0;
  return changed;
}

StoredAccountVault migrate_session(StoredSession session, std::int64_t now) {
  if (session.branch.empty()) session.branch = "prod";
  StoredAccountVault v;
  if (session.expires_at > now + kExpiryMarginSeconds) {
    v.active_by_branch[session.branch] = session.player_id;
    v.sessions.push_back(std::move(session));
  }
  return v;
}

LoadedVault load_vault_unlocked(shell::SecretStore& store, std::int64_t now) {
  auto item = store.read(kVaultService, kVaultAccount);
  if (!item) {
    const auto& e = item.error();
    if (e.stage == shell::SecretError::Stage::Open) log::warn(auth, "auth: keychain entry failed: {}", e.text);
    else log::warn(auth, "auth: keychain read failed: {}", e.text);
    return {{}, false, e.text};
  }
  if (!*item) return {};
  const std::string& text = **item;
  if (text.size() > kMaxItemBytes) {
    log::warn(auth, "auth: invalid keychain vault: {} bytes, more than a vault can hold", text.size());
    return {};
  }
  // One parse serves both forms: the vault, else the single session it replaced.
  auto value = json::parse(text);
  if (!value) {
    log::warn(auth, "auth: invalid keychain vault: {}", value.error().message());
    return {};
  }
  // The required version key tells the forms apart: a single session has none, so decoding it as a
  // vault fails and the step below tries the older form.
  if (auto vault = json::Codec<StoredAccountVault>::decode(*value)) {
    const bool changed = normalize_vault(*vault, now);
    return {std::move(*vault), changed, std::nullopt};
  }
  auto single = json::Codec<StoredSession>::decode(*value);
  if (!single) {
    log::warn(auth, "auth: invalid keychain vault: {}", single.error().message());
    return {};
  }
  // changed is true even when the session had expired, so the caller knows that the older form
  // still has to be replaced.
  return {migrate_session(std::move(*single), now), true, std::nullopt};
}

std::expected<std::string, std::string> vault_text(const StoredAccountVault& vault) {
  try {
    // dump() throws on text that is not valid UTF-8; the caller gets that as an error instead.
    return json::to_json(vault).dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> save_vault_unlocked(shell::SecretStore& store, const StoredAccountVault& vault) {
  auto text = vault_text(vault);
  if (!text) return std::unexpected(text.error());
  // Checked before the write, so a refusal leaves the stored item as it was: 2400 bytes pass, 2401
  // do not.
  if (text->size() > kVaultMaxBytes) return std::unexpected(std::string(texts::kVaultFull));
  auto written = store.write(kVaultService, kVaultAccount, item_label(), *text);
  if (!written) return std::unexpected(written.error().text);
  return {};
}

// With no valid stored choice, ends of 300, 500 and 500 elect index 2, and that player is recorded
// in the map. The change is in memory only; saving it is up to the caller.
Election active_index(StoredAccountVault& v, std::string_view branch) {
  if (auto it = v.active_by_branch.find(branch); it != v.active_by_branch.end()) {
    for (std::size_t i = 0; i < v.sessions.size(); ++i)
      if (v.sessions[i].branch == branch && v.sessions[i].player_id == it->second) return {i, false};
  }
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < v.sessions.size(); ++i) {
    // ">=": among equal ends the later one in the list wins.
    if (v.sessions[i].branch == branch && (!best || v.sessions[i].expires_at >= v.sessions[*best].expires_at)) best = i;
  }
  if (best) {
    v.active_by_branch.insert_or_assign(std::string(branch), v.sessions[*best].player_id);
    return {best, true};
  }
  return {std::nullopt, v.active_by_branch.erase(std::string(branch)) > 0};
}

}  // namespace brimvale::auth
