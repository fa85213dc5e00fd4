#pragma once
// Internal: one HTTP exchange on a fresh curl easy handle, with no redirect following.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/http.h"

namespace brimvale::net::detail {

struct Hop {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  const std::string* body = nullptr;
  std::optional<std::uint64_t> range_start;
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<std::chrono::milliseconds> stall_limit;
  std::optional<std::chrono::milliseconds> connect_time_limit;
};

// A redirect reply: its status and its Location, not yet resolved. Its body is never read.
struct Redirected {
  int status = 0;
  std::string location;
};

using HopOutcome = std::variant<StreamResult, Redirected>;

void ensure_curl_ready();

std::expected<HopOutcome, Error> perform(const Hop& hop, const ResponseCallback& on_response,
                                         const DataCallback& on_data);

}  // namespace brimvale::net::detail
