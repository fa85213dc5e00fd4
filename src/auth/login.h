// Sign-in and profile refresh: the two operations that bring sessions into the vault and keep their
// nicknames current, talking to the player service on the chat API base. The vault's lock is taken
// only around vault work, never while a request is under way. Blocking; run on a worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/sessions.h"
#include "json/record.h"
#include "settings/settings.h"
#include "shell/secret_store.h"

namespace brimvale::auth {

// The sign-in reply.
struct LoginResponse {
  std::string token;
  std::int64_t expires_at = 0;
  std::int64_t player_id = 0;
  std::optional<std::string> nickname;
  std::optional<std::string> game_session_token;
  std::optional<std::string> branch;
};

// The profile reply.
struct ProfileResponse {
  std::int64_t player_id = 0;
  std::string branch;
  std::optional<std::string> nickname;
};

// Signs in on `branch` (the effective branch; `branch_token` is its access token, none on prod),
// stores the session as the branch's active one and answers it. Nothing is stored on any failure.
std::expected<PlayerSession, std::string> login(shell::SecretStore& store, Branch branch,
                                                std::optional<std::string_view> branch_token, std::string_view email,
                                                std::string_view password);

// Asks for the nickname of every saved account of the branch, one request after the other, writes
// changed ones back and answers the branch's accounts. An account whose request fails is skipped.
std::expected<std::vector<PlayerAccount>, std::string> refresh_profiles(shell::SecretStore& store, Branch branch,
                                                                       std::optional<std::string_view> branch_token);

}  // namespace brimvale::auth

namespace brimvale::json {

template <>
struct RecordFields<auth::LoginResponse> {
  using R = auth::LoginResponse;
  static constexpr std::string_view name = "struct LoginResponse";
  static constexpr auto fields = std::make_tuple(
      required("token", &R::token), required("expires_at", &R::expires_at), required("player_id", &R::player_id),
      optional("nickname", &R::nickname), optional("game_session_token", &R::game_session_token),
      optional("branch", &R::branch));
};

template <>
struct RecordFields<auth::ProfileResponse> {
  using R = auth::ProfileResponse;
  static constexpr std::string_view name = "struct ProfileResponse";
  static constexpr auto fields = std::make_tuple(required("player_id", &R::player_id), required("branch", &R::branch),
                                                 optional("nickname", &R::nickname));
};

}  // namespace brimvale::json
