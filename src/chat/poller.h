// The chat poller: delivers incoming messages to the page as they arrive ("chat-incoming") and keeps
// it told whether live chat works ("chat-state"). One long poll at a time against the chat service,
// for whoever the chat gate names in each cycle; a batch that comes back for another identity
// (sign-out, account or branch switch meanwhile) is dropped, never shown to the new one.
//
// It runs on a thread of its own for the life of the App, so neither its waits nor an open long poll
// ever hold a command worker, and the process ends without waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/dispatch.h"
#include "chat/gate.h"

namespace brimvale {
class App;
}

namespace brimvale::chat {

inline constexpr std::string_view kStateEvent = "chat-state";
inline constexpr std::string_view kIncomingEvent = "chat-incoming";

// The poller's pauses (tests shorten them).
struct PollerClock {
  std::chrono::milliseconds gate_wait{5'000};      // between gate refusals
  std::chrono::milliseconds first_backoff{1'000};  // after a first failed seed or receive
  std::chrono::milliseconds max_backoff{30'000};   // the back-off doubles up to this
  // The shortest time from one receive to the next when a receive brought nothing new: a service
  // or proxy that answers at once with an empty batch must not have the poller asking in a loop,
  // while a long poll that was held open goes on at once.
  std::chrono::milliseconds quiet_interval{250};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// {"connected": ...}, with "reason": "relogin_required" only for a gate that found nobody signed in.
Json chat_state_payload(bool connected, std::optional<ChatGateError> failure = std::nullopt);

class Poller {
 public:
  using Gate = std::function<std::expected<ChatAuthContext, ChatGateError>()>;
  using Emit = std::function<void(std::string_view event, const Json& payload)>;

  Poller(Gate gate, Emit emit, PollerClock clock, std::chrono::milliseconds request_limit = client::kTimeLimit)
      : gate_(std::move(gate)), emit_(std::move(emit)), clock_(std::move(clock)), request_limit_(request_limit),
        backoff_(clock_.first_backoff) {}

  // One pass: gate, seed when the identity is new, one receive, delivery. Returns the pause before
  // the next pass (zero: go on at once).
  std::chrono::milliseconds cycle();
  // Cycles, waiting out each pause through `pause`, until it answers false.
  void run(const std::function<bool(std::chrono::milliseconds)>& pause);

  std::int64_t cursor() const { return cursor_; }

 private:
  struct Identity {
    std::int64_t player_id;
    Branch branch;
    bool operator==(const Identity&) const = default;
  };
  static Identity identity_of(const ChatAuthContext& c) { return {c.player_id, c.branch}; }
  std::chrono::milliseconds back_off();
  void forget_identity();
  // The messages of a batch that were not delivered before at the same cursor.
  std::vector<ChatMessage> news_of(ReceiveBatch& batch);

  Gate gate_;
  Emit emit_;
  PollerClock clock_;
  std::chrono::milliseconds request_limit_;
  std::int64_t cursor_ = 0;
  std::chrono::milliseconds backoff_;
  std::optional<Identity> identity_;
  // Ids delivered since the cursor last moved: a service that answers again from a cursor that did
  // not move sends them again, and the page must see each message once.
  std::unordered_set<std::int64_t> delivered_here_;
};

// Starts the poller among the App's background loops and returns at once.
void spawn_chat_poller(App& app);

}  // namespace brimvale::chat
