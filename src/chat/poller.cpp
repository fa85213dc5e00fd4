#include "chat/poller.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "app/app.h"
#include "log/log.h"

namespace brimvale::chat {

namespace {
using namespace std::chrono_literals;
using log::target::root;
}  // namespace

Json chat_state_payload(bool connected, std::optional<ChatGateError> failure) {
  Json payload = Json::object();
  payload["connected"] = connected;
  if (failure == ChatGateError::NotSignedIn) payload["reason"] = "relogin_required";
  return payload;
}

std::chrono::milliseconds Poller::back_off() {
  const auto wait = backoff_;
  backoff_ = std::min(backoff_ * 2, clock_.max_backoff);
  // The wait chosen, apart from the failure's own line: how long the chat stays away is then read
  // in the log rather than guessed from the gaps between requests.
  log::info(root, "chat poller: next try in {} ms", wait.count());
  return wait;
}

void Poller::forget_identity() {
  cursor_ = 0;
  identity_.reset();
  reseed_ = false;
  delivered_.clear();
}

std::vector<bool> Poller::DeliveredIds::take(const std::vector<ChatMessage>& batch) {
  ++batch_;
  std::vector<bool> fresh;
  fresh.reserve(batch.size());
  std::size_t in_batch = 0;  // distinct ids of this batch, all at the newest end when it is taken
  for (const auto& m : batch) {
    auto [at, added] = where_.try_emplace(m.message_id);
    auto& entry = at->second;
    if (added) entry.at = order_.insert(order_.end(), m.message_id);
    else order_.splice(order_.end(), order_, entry.at);  // used again: forgotten last
    if (entry.batch != batch_) {
      entry.batch = batch_;
      ++in_batch;
    }
    fresh.push_back(added);
  }
  while (where_.size() > std::max(kRememberedIds, in_batch)) {
    where_.erase(order_.front());
    order_.pop_front();
  }
  return fresh;
}

std::vector<ChatMessage> Poller::news_of(ReceiveBatch& batch) {
  if (batch.messages.empty()) return {};  // an empty batch says nothing about the position
  cursor_ = batch.cursor;
  const auto fresh = delivered_.take(batch.messages);
  std::vector<ChatMessage> news;
  for (std::size_t i = 0; i < batch.messages.size(); ++i)
    if (fresh[i]) news.push_back(std::move(batch.messages[i]));
  return news;
}

std::chrono::milliseconds Poller::cycle() {
  auto ctx = gate_();
  if (!ctx) {
    emit_(kStateEvent, chat_state_payload(false, ctx.error()));
    forget_identity();
    return clock_.gate_wait;
  }
  const Identity who = identity_of(*ctx);
  const auto credentials = ctx->credentials(request_limit_);

  if (identity_ != who || reseed_) {
    // A new identity starts after the newest message it already has, never from another's cursor.
    if (identity_ != who) forget_identity();
    auto page = client::conversations(credentials);
    if (!page) {
      log::warn(root, "chat poller: cursor seed failed: {}", page.error());
      emit_(kStateEvent, chat_state_payload(false));
      return back_off();
    }
    std::optional<std::int64_t> newest;
    for (const auto& c : page->conversations)
      if (!newest || c.last_message.message_id > *newest) newest = c.last_message.message_id;
    cursor_ = newest.value_or(0);
    identity_ = who;
    // Only a seed for a new identity starts the back-off over; one that a failed receive asked for
    // leaves it to the next receive.
    if (!std::exchange(reseed_, false)) backoff_ = clock_.first_backoff;
  }

  const auto asked_at = clock_.now();
  auto batch = client::receive(credentials, cursor_);
  if (!batch) {
    log::warn(root, "chat poller: receive failed: {}", batch.error());
    emit_(kStateEvent, chat_state_payload(false));
    // A batch too large to read is just as large when asked for again from the same cursor: after
    // the back-off the next cycle seeds afresh and goes on after the newest message the service
    // holds. What the batch held stays in the conversations and their history.
    if (batch.error() == client::too_large_text()) reseed_ = true;
    return back_off();
  }
  // The receive may have been held for half a minute: deliver only to whoever asked for it.
  auto now = gate_();
  if (!now || identity_of(*now) != who) {
    forget_identity();
    return 0ms;
  }
  emit_(kStateEvent, chat_state_payload(true));
  const bool empty = batch->messages.empty();
  auto fresh = news_of(*batch);
  // A reply that delivers, or an empty one, shows the service working; one that only repeats what
  // was delivered does not start the back-off over.
  if (empty || !fresh.empty()) backoff_ = clock_.first_backoff;
  if (!fresh.empty()) {
    emit_(kIncomingEvent, json::to_json(fresh));
    return 0ms;
  }
  // Nothing new (an empty batch, or messages all delivered before): a receive the service held open
  // is followed at once, one it answered at once only after the rest of the quiet interval.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - asked_at);
  return std::max(0ms, clock_.quiet_interval - took);
}

void Poller::run(const std::function<bool(std::chrono::milliseconds)>& pause) {
  for (;;) {
    std::chrono::milliseconds wait;
    try {
      wait = cycle();
    } catch (const std::exception& e) {  // nothing may end the poller
      log::warn(root, "chat poller: cycle failed: {}", e.what());
      wait = back_off();
    }
    if (!pause(wait)) return;
  }
}

void spawn_chat_poller(App& app) {
  const auto& t = app.timing();
  auto poller = std::make_shared<Poller>(
      [&app] { return chat_auth_ctx(app.secrets()); },
      [&app](std::string_view event, const Json& payload) {
        // The connection state is sent after every receive; a hidden page needs only its changes.
        if (event == kStateEvent) app.events().emit_state(event, payload.dump());
        else app.emit(event, payload);
      },
      PollerClock{t.chat_gate_wait, t.chat_first_backoff, t.chat_max_backoff}, t.chat_request_limit);
  app.background().spawn([poller](Background& b) { poller->run([&b](auto d) { return b.pause(d); }); });
}

}  // namespace brimvale::chat
