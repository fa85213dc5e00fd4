// The chat client: the only code that talks to the chat service. Stateless: every request computes
// its URL on the chat API base afresh, has a connection and a time limit of its own, carries the
// player's bearer token (and on the developer branches the branch token), is sent once, and gives
// a record or an error text. It logs nothing; callers decide what a failure means. Blocking: call
// from a worker thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/records.h"
#include "net/secrets.h"

namespace brimvale::chat::client {

using namespace std::chrono_literals;

// Covers a whole request, the long poll's included: the service must answer a receive by then.
inline constexpr std::chrono::milliseconds kTimeLimit = 35s;
// A reply larger than this is refused rather than read (a page of history is far smaller).
inline constexpr std::size_t kMaxReplyBytes = 4u << 20;
// Of a refusal's body no more than this is read, and no more than kQuotedChars characters of it are
// quoted into an error text, control characters escaped: a megabyte error page neither floods the
// log nor forges lines in it.
inline constexpr std::size_t kMaxRejectionBytes = 64u << 10;
inline constexpr std::size_t kQuotedChars = 300;

inline constexpr std::string_view kDecodeFailure = "error decoding response body";
// The error text of a success reply larger than kMaxReplyBytes.
std::string too_large_text();

// What every request carries.
struct Credentials {
  std::string_view token;
  std::optional<std::string_view> branch_token;  // test and dev only
  std::chrono::milliseconds time_limit = kTimeLimit;
};

template <class T>
using Result = std::expected<T, std::string>;

// The chat API base followed directly by the path.
std::string url(std::string_view path);

Result<MessageAck> send(const Credentials& c, const MessageSendRequest& message);
Result<MessageHistoryPage> history(const Credentials& c, std::int64_t peer_id, std::optional<std::int64_t> before);
Result<ConversationsPage> conversations(const Credentials& c);
Result<SocialSnapshot> social(const Credentials& c);
Result<UnreadCursor> ack(const Credentials& c, std::int64_t peer_id, std::int64_t up_to_message_id);
// The long poll: the service holds it until it has messages after `cursor`, or answers empty.
Result<ReceiveBatch> receive(const Credentials& c, std::int64_t cursor);

// The error text of a reply outside 200-299: "<code or 'error'>: <message>" from the service's
// rejection object, else "chat http <status>: <body>". `body_cut` says that only the beginning of a
// longer body was read. The request's credentials, which a service's error page may echo, are
// hidden in whatever is quoted.
std::string rejection_text(int status, std::string_view body, bool body_cut = false,
                           const net::Secrets& credentials = {});

}  // namespace brimvale::chat::client
