// Server status: whether the game server of the effective branch is up and, where the news service
// knows it, how many players are online. Asks the launcher-stats endpoint first and probes the game
// server itself when that fails. Never fails. Blocking (up to about 13 s); run on a worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "settings/settings.h"

namespace brimvale::auth {

struct ServerStatus {
  bool online = false;
  std::string branch;
  std::string host;  // "host:port"
  std::optional<std::uint64_t> player_count;
  bool stale = false;
};

// The game server a branch plays on (hosts are build configuration, ports fixed per branch).
struct GameServer {
  std::string_view host;
  std::uint16_t port = 0;
};
GameServer game_server(Branch branch);
// Puts other hosts in place of the build's, for the headless test host: tests then bind game-server
// addresses of their own instead of the fixed ones a demo on the same machine may hold. Call before
// any thread asks for a game server.
void use_game_server_hosts(std::string release_host, std::string test_host);

ServerStatus check_server_status();

}  // namespace brimvale::auth

namespace brimvale::json {

template <>
struct RecordFields<auth::ServerStatus> {
  using R = auth::ServerStatus;
  static constexpr std::string_view name = "struct ServerStatus";
  static constexpr auto fields =
      std::make_tuple(required("online", &R::online), required("branch", &R::branch), required("host", &R::host),
                      optional("player_count", &R::player_count), required("stale", &R::stale));
};

}  // namespace brimvale::json
