/*
 * Makes the chat service's HTTP calls and turns each reply into a typed record or an error text.
 * The endpoint functions build a request from the credentials, add a query or JSON body where
 * needed and hand it to request<T>, which runs exchange() and then decodes a success or words a
 * refusal. No state is kept between calls. The time limit comes with the credentials, so the
 * caller can set it per call.
 */
#include "chat/client.h"

#include <fmt/format.h>
#include <span>

#include "app/branch.h"
#include "config/config.h"
#include "net/http.h"
#include "text/printable.h"

namespace brimvale::chat::client {

namespace {

// Every request carries the bearer token: it is sent once, to the chat service itself, and a
// redirect (to whatever origin) is a failure, never followed.
net::Request build(net::Method method, std::string target, const Credentials& c) {
  net::Request r;
  r.method = method;
  r.url = std::move(target);
  r.time_limit = c.time_limit;
  r.max_redirects = 0;
  r.cross_origin_redirects = false;
  r.bearer(c.token);
  if (c.branch_token) r.header(std::string(kBranchTokenHeader), std::string(*c.branch_token));
  return r;
}

void json_body(net::Request& r, const json::Out& body) {
  r.header("Content-Type", "application/json");
  // Invalid UTF-8 is replaced with U+FFFD, where the default handler would throw.
  r.body = body.dump(-1, ' ', false, json::Out::error_handler_t::replace);
}

std::string with_query(std::string target, std::initializer_list<std::pair<std::string_view, std::int64_t>> pairs) {
  // A second call on the same target goes on with '&': peer_id 7 and then before 90 give
  // ?peer_id=7&before=90. Values are integers and the callers' keys are fixed words, so nothing is
  // escaped.
  char sep = target.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : pairs) {
    target += fmt::format("{}{}={}", sep, key, value);
    sep = '&';
  }
  return target;
}

struct Reply {
  int status = 0;
  std::string body;
  bool cut = false;  // a refusal's body longer than what was read
};

// One exchange. A success's body is read whole (up to kMaxReplyBytes); of a refusal's body only the
// beginning, and the transfer stops there.
std::expected<Reply, std::string> exchange(const net::Request& request) {
  Reply reply;
  bool too_large = false;
  // Evaluated at each call, so it depends on on_response having stored the status before the first
  // chunk arrives.
  auto success = [&] { return reply.status >= 200 && reply.status <= 299; };
  auto on_response = [&](int status, const net::Headers&) {
    reply.status = status;
    return true;
  };
  auto on_data = [&](std::span<const std::byte> chunk) {
    const std::size_t limit = success() ? kMaxReplyBytes : kMaxRejectionBytes;
    // The body never grows past its limit, so this cannot wrap below zero.
    const std::size_t room = limit - reply.body.size();
    const bool fits = chunk.size() <= room;
    // With room for 10 bytes, a chunk of 20 adds its first 10 and stops the transfer; a chunk of
    // exactly 10 fits and marks nothing.
    reply.body.append(reinterpret_cast<const char*>(chunk.data()), fits ? chunk.size() : room);
    if (!fits) (success() ? too_large : reply.cut) = true;
    return fits;
  };
  auto done = net::stream(request, on_response, on_data);
  // Stopping from on_data also ends the stream without success, so the two flags are checked
  // before the error is taken for one of the network.
  if (done) return reply;
  if (too_large) return std::unexpected(too_large_text());
  if (reply.cut) return reply;
  // A refusal whose body broke off is still a refusal, with nothing to quote.
  if (reply.status != 0 && !success()) {
    reply.body.clear();
    return reply;
  }
  // Reached with no status at all, or with a success that broke off; a partial success body is
  // never decoded.
  return std::unexpected(done.error().message());
}

template <class T>
Result<T> request(const net::Request& r) {
  auto reply = exchange(r);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(rejection_text(reply->status, reply->body, reply->cut, net::Secrets::of(r)));
  // The decoder's description would name a key and a place in the body; the page needs neither.
  auto record = json::read<T>(reply->body);
  if (!record) return std::unexpected(std::string(kDecodeFailure));
  return std::move(*record);
}

}  // namespace

std::string too_large_text() {
  return net::Error{net::ErrorKind::BodyTooLarge, fmt::format("over {} bytes", kMaxReplyBytes)}.message();
}

std::string url(std::string_view path) { return config::chat_api_base() + std::string(path); }

std::string rejection_text(int status, std::string_view body, bool body_cut, const net::Secrets& credentials) {
  // A cut body is incomplete, so it is not tried as JSON but quoted as it came.
  if (!body_cut) {
    auto envelope = json::read<RejectionEnvelope>(text::lossy_utf8(body));
    if (envelope && envelope->detail) {
      const auto& d = *envelope->detail;
      // Credentials are hidden before the excerpt is shortened, since one split at the limit would
      // no longer match. Code "banned" with message "No chat" reads "banned: No chat", without the
      // HTTP status.
      return fmt::format("{}: {}", text::printable_excerpt(credentials.hide(d.code.value_or("error")), kQuotedChars),
                         text::printable_excerpt(credentials.hide(d.message.value_or("")), kQuotedChars));
    }
  }
  return fmt::format("chat http {}: {}", status,
                     text::printable_excerpt(credentials.hide(body, body_cut), kQuotedChars, body_cut));
}

Result<MessageAck> send(const Credentials& c, const MessageSendRequest& message) {
  auto r = build(net::Method::Post, url("/api/chat/send"), c);
  json_body(r, json::to_json(message));
  return request<MessageAck>(r);
}

Result<MessageHistoryPage> history(const Credentials& c, std::int64_t peer_id, std::optional<std::int64_t> before) {
  std::string target = with_query(url("/api/chat/history"), {{"peer_id", peer_id}});
  // Without a value the parameter is left out altogether, rather than sent as zero.
  if (before) target = with_query(std::move(target), {{"before", *before}});
  return request<MessageHistoryPage>(build(net::Method::Get, std::move(target), c));
}

Result<ConversationsPage> conversations(const Credentials& c) {
  return request<ConversationsPage>(build(net::Method::Get, url("/api/chat/conversations"), c));
}

Result<SocialSnapshot> social(const Credentials& c) {
  return request<SocialSnapshot>(build(net::Method::Get, url("/api/chat/social"), c));
}

Result<UnreadCursor> ack(const Credentials& c, std::int64_t peer_id, std::int64_t up_to_message_id) {
  auto r = build(net::Method::Post, url("/api/chat/ack"), c);
  json::Out body = json::Out::object();
  body["peer_id"] = peer_id;
  body["up_to_message_id"] = up_to_message_id;
  json_body(r, body);
  return request<UnreadCursor>(r);
}

Result<ReceiveBatch> receive(const Credentials& c, std::int64_t cursor) {
  return request<ReceiveBatch>(build(net::Method::Get, with_query(url("/api/chat/receive"), {{"cursor", cursor}}), c));
}

}  // namespace brimvale::chat::client
