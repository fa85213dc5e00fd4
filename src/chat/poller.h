// The chat poller: delivers incoming messages to the page as they arrive ("chat-incoming") and keeps
// it told whether live chat works ("chat-state"). One long poll at a time against the chat service,
// for whoever the chat gate names in each cycle; a batch that comes back for another identity
// (sign-out, account or branch switch meanwhile) is dropped, never shown to the new one.
//
// It runs on a thread of its own for the life of the App, so neither its waits nor an open long poll
// ever hold a command worker, and the process ends without waiting for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/dispatch.h"
#include "chat/gate.h"

namespace brimvale {
class App;
}

namespace brimvale::chat {

inline constexpr std::string_view kStateEvent = "chat-state";
inline constexpr std::string_view kIncomingEvent = "chat-incoming";
// Delivered message ids remembered beyond those of the batch in hand (a megabyte or two).
inline constexpr std::size_t kRememberedIds = 20'000;

// The poller's pauses (tests shorten them).
struct PollerClock {
  std::chrono::milliseconds gate_wait{5'000};      // between gate refusals
  std::chrono::milliseconds first_backoff{1'000};  // after a first failed seed or receive
  std::chrono::milliseconds max_backoff{30'000};   // the back-off doubles up to this
  // The shortest time from one receive to the next when a receive brought nothing new (an empty
  // batch, or only messages already delivered): a service or proxy that answers at once, empty or
  // with what it sent before, must not have the poller asking in a loop, while a long poll that was
  // held open goes on at once.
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
  std::size_t remembered_ids() const { return delivered_.size(); }

 private:
  struct Identity {
    std::int64_t player_id;
    Branch branch;
    bool operator==(const Identity&) const = default;
  };
  static Identity identity_of(const ChatAuthContext& c) { return {c.player_id, c.branch}; }
  std::chrono::milliseconds back_off();
  void forget_identity();
  // The messages of a batch that were not delivered before, remembered as delivered now.
  std::vector<ChatMessage> news_of(ReceiveBatch& batch);

  // The ids delivered to this identity, newest use last: a service may send a message again, from
  // the same cursor or from one that moved (back and forth, or on and on), and the page must see
  // each message once. Bounded: the ids used longest ago are forgotten first, never those of the
  // batch in hand, so one batch however long (a reply is at most 4 MiB) is never delivered twice.
  class DeliveredIds {
   public:
    // Marks every id of the batch as just used; answers, for each message, whether it is new.
    std::vector<bool> take(const std::vector<ChatMessage>& batch);
    void clear() {
      order_.clear();
      where_.clear();
    }
    std::size_t size() const { return where_.size(); }

   private:
    struct Entry {
      std::list<std::int64_t>::iterator at;
      std::uint64_t batch = 0;  // the last batch that held the id
    };
    std::list<std::int64_t> order_;  // oldest use first
    std::unordered_map<std::int64_t, Entry> where_;
    std::uint64_t batch_ = 0;
  };

  Gate gate_;
  Emit emit_;
  PollerClock clock_;
  std::chrono::milliseconds request_limit_;
  std::int64_t cursor_ = 0;
  std::chrono::milliseconds backoff_;
  std::optional<Identity> identity_;
  // The identity stays but its cursor is to be seeded again: a reply too large to read cannot be
  // asked for again from the same cursor. That seed keeps the back-off, or a service that answers
  // every receive so would be asked about once a second for ever.
  bool reseed_ = false;
  DeliveredIds delivered_;
};

// Starts the poller among the App's background loops and returns at once.
void spawn_chat_poller(App& app);

}  // namespace brimvale::chat
