/*
 * Finds out whether a branch's game server is up. check_server_status() takes the launcher-stats
 * answer when one arrives and decodes; otherwise, and straight away on PublicTest, it asks the
 * game server for its version and builds the status from that. The host names are globals read
 * without a lock, so they have to be set before threads ask for them.
 */
#include "auth/status.h"

#include <chrono>
#include <fmt/format.h>

#include "app/branch.h"
#include "build_config.h"
#include "config/config.h"
#include "log/log.h"
#include "net/http.h"

namespace brimvale::auth {

namespace {

using namespace std::chrono_literals;

constexpr auto kStatsTimeLimit = 7s;
constexpr auto kProbeTimeLimit = 6s;
constexpr std::size_t kStatsReplyMaxBytes = 64 * 1024;

std::optional<ServerStatus> ask_launcher_stats(Branch branch) {
  const std::string url = config::without_trailing_slashes(config::news_api_base()) +
                          "/api/launcher-stats?branch=" + std::string(branch_name(branch));
  auto request = net::get(url, kStatsTimeLimit);
  request.max_body_bytes = kStatsReplyMaxBytes;
  // With a branch token attached, redirects to another origin are off, which keeps the header from
  // travelling there.
  if (auto token = branch_token(branch)) {
    request.header(std::string(kBranchTokenHeader), std::string(*token));
    request.cross_origin_redirects = false;
  }
  auto reply = net::fetch(request);
  // Each failure here becomes nullopt, which sends the caller on to the probe.
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  auto status = json::read<ServerStatus>(reply->body);
  if (!status) return std::nullopt;
  return std::move(*status);
}

// Up when the game server answers its version request with a success; the body is not read.
bool probe(const GameServer& server) {
  auto status = net::fetch_status(net::get(fmt::format("http://{}:{}/version", server.host, server.port), kProbeTimeLimit));
  return status && *status >= 200 && *status <= 299;
}

}  // namespace

namespace {
std::string release_host_in_use(build_config::release_game_server_host);
std::string test_host_in_use(build_config::test_game_server_host);
}  // namespace

void use_game_server_hosts(std::string release_host, std::string test_host) {
  release_host_in_use = std::move(release_host);
  test_host_in_use = std::move(test_host);
}

// The views point into the two host strings, so a GameServer must not be used after a later call
// to use_game_server_hosts(). The three test branches share a host and differ by port alone.
GameServer game_server(Branch branch) {
  switch (branch) {
    case Branch::Prod: return {release_host_in_use, 8080};
    case Branch::PublicTest: return {test_host_in_use, 8380};
    case Branch::Test: return {test_host_in_use, 8180};
    case Branch::Dev: return {test_host_in_use, 8080};
  }
  return {release_host_in_use, 8080};
}

ServerStatus check_server_status() {
  const Branch branch = effective_branch(settings::read());
  if (branch != Branch::PublicTest) {
    if (auto status = ask_launcher_stats(branch)) return std::move(*status);
  }
  const GameServer server = game_server(branch);
  const bool online = probe(server);
  log::info(log::target::root, "check_server_status: branch={} host={}:{} online={}", branch_name(branch), server.host,
            server.port, online);
  // A probe learns nothing about players, so the count stays empty.
  return {online, std::string(branch_name(branch)), fmt::format("{}:{}", server.host, server.port), std::nullopt, false};
}

}  // namespace brimvale::auth
