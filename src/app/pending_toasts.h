// The toast popup's shared state, as the application context holds it: the payloads waiting for
// the popup's page, and the size last applied to the popup (none while it is down). Registered
// empty at start-up, kept for the life of the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimvale {

// One card of the popup.
struct ToastPayload {
  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::optional<std::string> category;
  std::optional<std::int64_t> peer_id;
};

struct ToastState {
  std::optional<std::pair<double, double>> size;  // logical pixels; none: the popup is down
  std::vector<ToastPayload> queue;                // oldest first
};

// Held only while the fields are read or changed, never across a window operation.
struct PendingToasts {
  std::mutex mu;
  ToastState state;
};

}  // namespace brimvale
