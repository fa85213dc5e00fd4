/*
 * Request commands read their arguments first, if they have any, wrap one chat client call in a
 * lambda and pass it to through_gate, which supplies the credentials and turns the outcome into an
 * Answer. The lambdas may capture locals by reference because through_gate calls them before it
 * returns. The availability command bypasses through_gate and depends on the settings alone.
 */
#include "chat/commands.h"

#include "app/app.h"
#include "chat/client.h"
#include "chat/gate.h"

namespace brimvale::cmd {

namespace {

// Passes the gate, then makes the one request with the gate's credentials. Nothing is logged,
// retried or kept: the arguments go to the service as the page gave them.
template <class Request>
Answer through_gate(App& app, Request&& request) {
  auto ctx = chat::chat_auth_ctx(app.secrets());
  if (!ctx) return fail(chat::gate_text(ctx.error()));
  // Credentials holds string views into ctx, so ctx must stay alive until request returns; a
  // context that died earlier would leave the token dangling.
  auto record = request(ctx->credentials(app.timing().chat_request_limit));
  if (!record) return fail(std::move(record.error()));
  return json::to_json(*record);
}

}  // namespace

// True even with nobody signed in: only the branch counts here, and a request may still fail with
// kNotSignedInText.
Answer is_chat_available(App&, const Args&) { return chat::chat_available(settings::read()); }

Answer chat_send(App& app, const Args& a) {
  BRIMVALE_ARG(recipient_id, a.required<std::int64_t>("recipientId"));
  BRIMVALE_ARG(text, a.required<std::string>("text"));
  BRIMVALE_ARG(client_id, a.required<std::string>("clientId"));
  const chat::MessageSendRequest message{std::move(client_id), recipient_id, std::move(text)};
  return through_gate(app, [&](const auto& c) { return chat::client::send(c, message); });
}

Answer chat_history(App& app, const Args& a) {
  BRIMVALE_ARG(peer_id, a.required<std::int64_t>("peerId"));
  BRIMVALE_ARG(before, a.optional<std::int64_t>("before"));
  return through_gate(app, [&](const auto& c) { return chat::client::history(c, peer_id, before); });
}

Answer chat_conversations(App& app, const Args&) {
  return through_gate(app, [](const auto& c) { return chat::client::conversations(c); });
}

Answer chat_social(App& app, const Args&) {
  return through_gate(app, [](const auto& c) { return chat::client::social(c); });
}

Answer chat_ack(App& app, const Args& a) {
  BRIMVALE_ARG(peer_id, a.required<std::int64_t>("peerId"));
  BRIMVALE_ARG(up_to, a.required<std::int64_t>("upToMessageId"));
  return through_gate(app, [&](const auto& c) { return chat::client::ack(c, peer_id, up_to); });
}

}  // namespace brimvale::cmd
