/*
 * Exchanges credentials for a session, and saved tokens for current nicknames, with the vault as
 * the shared state between the two. Both operations send their requests without the vault's lock,
 * then load, change and save the vault within one hold of it, so that changes made by others under
 * that lock meanwhile are kept. Replies are checked against the branch asked for: sign-in only
 * logs a mismatch, while the refresh drops the reply.
 */
#include "auth/login.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <map>
#include <utility>

#include "app/branch.h"
#include "auth/texts.h"
#include "config/config.h"
#include "log/log.h"
#include "net/http.h"
#include "net/secrets.h"
#include "text/white_space.h"

namespace brimvale::auth {

namespace {

using namespace std::chrono_literals;
using log::target::auth;

constexpr auto kSignInTimeLimit = 15s;
constexpr auto kProfileTimeLimit = 5s;
// Both replies are a few short fields.
constexpr std::size_t kReplyMaxBytes = 64 * 1024;
constexpr std::size_t kMaxSessions = 3;

// The password, the bearer token and the branch token belong to the player service's origin: these
// requests never follow a redirect anywhere else.
net::Request to_player_service(net::Request request, std::optional<std::string_view> branch_token) {
  if (branch_token) request.header(std::string(kBranchTokenHeader), std::string(*branch_token));
  request.cross_origin_redirects = false;
  request.max_body_bytes = kReplyMaxBytes;
  return request;
}

// A nickname of nothing but white space counts as none: " Ann " gives "Ann", "   " gives no
// nickname. A blank reply therefore never replaces a stored nickname in the refresh.
std::optional<std::string> trimmed(const std::optional<std::string>& nickname) {
  if (!nickname) return std::nullopt;
  auto text = text::trim_white_space(*nickname);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Signing in again replaces the player's session on the branch; a fourth session evicts the one
// that ends first (over all branches), then the new one becomes the branch's active session.
void add_session(StoredAccountVault& v, StoredSession session) {
  // Erased before the count below: with three sessions saved, signing in again as one of them
  // leaves two, and nobody is evicted.
  std::erase_if(v.sessions, [&](const StoredSession& s) {
    return s.branch == session.branch && s.player_id == session.player_id;
  });
  if (v.sessions.size() >= kMaxSessions) {
    // The vector holds at least three sessions here, so there is a smallest element. When several
    // end at the same time, the first in the vector goes.
    auto oldest = std::ranges::min_element(v.sessions, {}, &StoredSession::expires_at);
    // The active entry goes only if it names the evicted player; left in place, it would point to
    // a session that is no longer there. This comes before the erase, which invalidates `oldest`.
    if (auto it = v.active_by_branch.find(oldest->branch);
        it != v.active_by_branch.end() && it->second == oldest->player_id) {
      v.active_by_branch.erase(it);
    }
    v.sessions.erase(oldest);
  }
  // Must come before the push, which moves the session's fields away.
  v.active_by_branch.insert_or_assign(session.branch, session.player_id);
  v.sessions.push_back(std::move(session));
}

}  // namespace

std::expected<PlayerSession, std::string> login(shell::SecretStore& store, Branch branch,
                                                std::optional<std::string_view> branch_token, std::string_view email,
                                                std::string_view password) {
  // Refused before any request is built, so the password is not sent for this branch.
  if (branch == Branch::PublicTest) return std::unexpected(std::string(texts::kPublicTestSignIn));
  const std::string name(branch_name(branch));
  const std::string url = config::chat_api_base() + "/api/player/login";
  auto request = to_player_service(net::post(url, kSignInTimeLimit), branch_token);
  request.json_body({{"branch", name}, {"email", email}, {"password", password}});
  request.secret(password);

  auto reply = net::fetch(request);
  if (!reply) return std::unexpected(reply.error().message());
  // Tested ahead of the general range, which also holds 401, so that wrong credentials get their
  // own text.
  if (reply->status == 401) return std::unexpected(std::string(texts::kInvalidCredentials));
  if (reply->status >= 400 && reply->status <= 599) return std::unexpected(net::status_error_text(reply->status, url));
  // The decoder's description names the fault and its place, never the body's text.
  auto answer = json::read<LoginResponse>(reply->body);
  if (!answer) return std::unexpected(net::decode_error_text(answer.error()));
  // A differing branch does not fail the sign-in: the session is stored under the requested name,
  // not the echoed one.
  if (answer->branch && *answer->branch != name) {
    // A service that echoes the request may put the password or a token here.
    auto secrets = net::Secrets::of(request).add(answer->token).add(answer->game_session_token.value_or(""));
    log::warn(auth, "auth: backend echoed branch {} but requested {}", log::quoted(secrets.hide(*answer->branch)),
              log::quoted(name));
  }

  StoredSession session{std::move(answer->token), std::move(answer->game_session_token), answer->player_id,
                        trimmed(answer->nickname), name, answer->expires_at};
  // Taken now because the session is moved into the vault below.
  const PlayerSession result = public_session(session);
  {
    std::lock_guard lock(auth_lock());
    auto loaded = load_vault_unlocked(store, unix_now());
    // Saving now would write over accounts that are there but could not be read.
    if (loaded.store_error) return std::unexpected(fmt::format("{}: {}", texts::kStoreUnreadable, *loaded.store_error));
    // Changes only the loaded copy; when the save fails, the error is answered in place of the
    // session.
    add_session(loaded.vault, std::move(session));
    if (auto saved = save_vault_unlocked(store, loaded.vault); !saved) return std::unexpected(saved.error());
  }
  log::info(auth, "auth: logged in player_id={} branch={}", result.player_id, name);
  return result;
}

std::expected<std::vector<PlayerAccount>, std::string> refresh_profiles(shell::SecretStore& store, Branch branch,
                                                                       std::optional<std::string_view> branch_token) {
  const std::string name(branch_name(branch));
  std::vector<std::pair<std::int64_t, std::string>> tokens;
  {
    std::lock_guard lock(auth_lock());
    auto loaded = load_vault_unlocked(store, unix_now());
    // The tokens can be moved out because this loaded copy is never saved; the write below starts
    // from a fresh load.
    for (auto& s : loaded.vault.sessions)
      if (s.branch == name) tokens.emplace_back(s.player_id, std::move(s.token));
  }
  if (tokens.empty()) return accounts(store, branch);

  const std::string url = config::chat_api_base() + "/api/launcher-profile";
  std::map<std::int64_t, std::string> nicknames;
  for (const auto& [player_id, token] : tokens) {
    auto request = to_player_service(net::get(url, kProfileTimeLimit), branch_token);
    request.bearer(token);
    auto reply = net::fetch(request);
    if (!reply || reply->status < 200 || reply->status > 299) continue;
    auto profile = json::read<ProfileResponse>(reply->body);
    // A nickname counts only if the reply names the very player and branch asked for, so it cannot
    // land on another account.
    if (!profile || profile->player_id != player_id || profile->branch != name) continue;
    if (auto nickname = trimmed(profile->nickname)) nicknames.insert_or_assign(player_id, std::move(*nickname));
  }
  if (nicknames.empty()) return accounts(store, branch);

  {
    std::lock_guard lock(auth_lock());
    // Loaded again, since accounts may have come or gone during the requests. Nicknames are
    // matched by player id, so an account removed meanwhile is not brought back.
    auto loaded = load_vault_unlocked(store, unix_now());
    bool changed = false;
    for (auto& s : loaded.vault.sessions) {
      auto it = nicknames.find(s.player_id);
      // An equal nickname is no change: if all of them match, the store is not written at all.
      if (s.branch != name || it == nicknames.end() || s.nickname == it->second) continue;
      s.nickname = it->second;
      changed = true;
    }
    if (changed) {
      if (auto saved = save_vault_unlocked(store, loaded.vault); !saved) return std::unexpected(saved.error());
    }
  }
  return accounts(store, branch);
}

}  // namespace brimvale::auth
