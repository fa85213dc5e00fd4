#include "chat/poller.h"

#include <algorithm>
#include <exception>
#include <memory>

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
  return wait;
}

std::chrono::milliseconds Poller::cycle() {
  auto ctx = gate_();
  if (!ctx) {
    emit_(kStateEvent, chat_state_payload(false, ctx.error()));
    cursor_ = 0;
    identity_.reset();
    return clock_.gate_wait;
  }
  const Identity who = identity_of(*ctx);
  const auto credentials = ctx->credentials(request_limit_);

  if (identity_ != who) {
    // A new identity starts after the newest message it already has, never from another's cursor.
    identity_.reset();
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
    backoff_ = clock_.first_backoff;
  }

  auto batch = client::receive(credentials, cursor_);
  if (!batch) {
    log::warn(root, "chat poller: receive failed: {}", batch.error());
    emit_(kStateEvent, chat_state_payload(false));
    return back_off();
  }
  // The receive may have been held for half a minute: deliver only to whoever asked for it.
  auto now = gate_();
  if (!now || identity_of(*now) != who) {
    cursor_ = 0;
    identity_.reset();
    return 0ms;
  }
  emit_(kStateEvent, chat_state_payload(true));
  backoff_ = clock_.first_backoff;
  if (!batch->messages.empty()) {
    cursor_ = batch->cursor;
    emit_(kIncomingEvent, json::to_json(batch->messages));
  }
  return 0ms;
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
      [&app](std::string_view event, const Json& payload) { app.emit(event, payload); },
      PollerClock{t.chat_gate_wait, t.chat_first_backoff, t.chat_max_backoff}, t.chat_request_limit);
  app.background().spawn([poller](Background& b) { poller->run([&b](auto d) { return b.pause(d); }); });
}

}  // namespace brimvale::chat
