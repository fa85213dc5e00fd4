// The chat service's records: one request body, the replies and the elements nested in them. Each
// has one JSON form, read from the service and written to the page with the same keys in the same
// order. The back end reads only what the poller needs for its cursor; the rest passes through.
// Times and `branch` are the service's texts, never parsed or compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace brimvale::chat {

// The poller goes by message_id alone: the largest one seeds its cursor, and a message counts as
// delivered while its id is remembered, whatever its other fields say. Two copies with id 70 but
// different texts reach the page once, as the first of them.
struct ChatMessage {
  std::int64_t message_id = 0;
  std::string client_id;
  std::string branch;
  std::int64_t sender_id = 0;
  std::int64_t recipient_id = 0;
  std::string text;
  std::string created_at;
  bool operator==(const ChatMessage&) const = default;
};

// The body of a send; only ever written.
struct MessageSendRequest {
  // The member order matters: chat_send fills this aggregate by position as client_id,
  // recipient_id, text. Swapping the two strings here would still compile and send each under the
  // other's key.
  std::string client_id;
  std::int64_t recipient_id = 0;
  std::string text;
};

// Carries no text, unlike ChatMessage, so whoever needs the text must have kept it from the send;
// client_id and recipient_id are the fields common to both.
struct MessageAck {
  std::string client_id;
  std::int64_t message_id = 0;
  std::string branch;
  std::int64_t sender_id = 0;
  std::int64_t recipient_id = 0;
  std::string created_at;
  bool duplicate = false;
};

struct MessageHistoryPage {
  std::string branch;
  std::int64_t peer_id = 0;
  std::vector<ChatMessage> messages;
  // The optional keeps a missing cursor distinct from a cursor of 0, which a plain integer could
  // not.
  std::optional<std::int64_t> next_cursor;
  bool has_more = false;
};

struct UnreadCursor {
  std::string branch;
  std::int64_t peer_id = 0;
  std::int64_t last_read_message_id = 0;
  std::int64_t unread_count = 0;
};

struct Conversation {
  std::string branch;
  std::int64_t peer_id = 0;
  // The poller reads message_id from here without a check, so a conversation must have a message:
  // conversations ending in 40, 75 and 12 seed the cursor with 75.
  ChatMessage last_message;
  std::int64_t unread_count = 0;
};

struct ConversationsPage {
  std::string branch;
  // When this is empty the poller finds no newest message and seeds its cursor with 0.
  std::vector<Conversation> conversations;
};

struct FriendSummary {
  std::int64_t player_id = 0;
  std::string nickname;
  std::string branch;
  bool online = false;
  std::optional<std::string> last_seen;
  std::int64_t unread_count = 0;
};

struct SocialSnapshot {
  std::string branch;
  std::int64_t player_id = 0;
  std::vector<FriendSummary> friends;
  // chat_auth_ctx does not look at this flag, so requests still go to the service when it is true.
  bool chat_banned = false;
};

// One long-poll reply; only ever read.
struct ReceiveBatch {
  std::string branch;
  std::vector<ChatMessage> messages;
  // The poller takes this over as it stands, even when it is lower than before, but only if
  // messages is non-empty. An empty batch whose cursor is left at 0 therefore cannot throw a
  // poller at 75 back to the start.
  std::int64_t cursor = 0;
};

// The service's description of a refused request: {"detail": {"code": ..., "message": ...}}.
struct RejectionBody {
  std::optional<std::string> code;
  std::optional<std::string> message;
};

struct RejectionEnvelope {
  std::optional<RejectionBody> detail;
};

}  // namespace brimvale::chat

namespace brimvale::json {

// Each specialisation pairs a record's JSON keys with pointers to the members that hold them. A
// member added to a struct but not to its list keeps its initialiser when read and is missing from
// what the page gets. A specialisation must also be visible before any code that would instantiate
// RecordFields for its type, which holds here because it shares the header with the struct.
template <>
struct RecordFields<chat::ChatMessage> {
  using R = chat::ChatMessage;
  static constexpr std::string_view name = "struct ChatMessage";
  static constexpr auto fields =
      std::make_tuple(required("message_id", &R::message_id), required("client_id", &R::client_id),
                      required("branch", &R::branch), required("sender_id", &R::sender_id),
                      required("recipient_id", &R::recipient_id), required("text", &R::text),
                      required("created_at", &R::created_at));
};

template <>
struct RecordFields<chat::MessageSendRequest> {
  using R = chat::MessageSendRequest;
  static constexpr std::string_view name = "struct MessageSendRequest";
  // These are the keys of the outgoing body, not those of the command's arguments: recipientId
  // from the page leaves as recipient_id.
  static constexpr auto fields = std::make_tuple(required("client_id", &R::client_id),
                                                 required("recipient_id", &R::recipient_id), required("text", &R::text));
};

template <>
struct RecordFields<chat::MessageAck> {
  using R = chat::MessageAck;
  static constexpr std::string_view name = "struct MessageAck";
  static constexpr auto fields =
      std::make_tuple(required("client_id", &R::client_id), required("message_id", &R::message_id),
                      required("branch", &R::branch), required("sender_id", &R::sender_id),
                      required("recipient_id", &R::recipient_id), required("created_at", &R::created_at),
                      defaulted("duplicate", &R::duplicate));
};

template <>
struct RecordFields<chat::MessageHistoryPage> {
  using R = chat::MessageHistoryPage;
  static constexpr std::string_view name = "struct MessageHistoryPage";
  // Three kinds of key meet here: branch and peer_id are required, messages and has_more rest on
  // their members' initialisers, and next_cursor is paired with a std::optional member.
  static constexpr auto fields = std::make_tuple(required("branch", &R::branch), required("peer_id", &R::peer_id),
                                                 defaulted("messages", &R::messages),
                                                 optional("next_cursor", &R::next_cursor),
                                                 defaulted("has_more", &R::has_more));
};

template <>
struct RecordFields<chat::UnreadCursor> {
  using R = chat::UnreadCursor;
  static constexpr std::string_view name = "struct UnreadCursor";
  static constexpr auto fields =
      std::make_tuple(required("branch", &R::branch), required("peer_id", &R::peer_id),
                      defaulted("last_read_message_id", &R::last_read_message_id),
                      defaulted("unread_count", &R::unread_count));
};

template <>
struct RecordFields<chat::Conversation> {
  using R = chat::Conversation;
  static constexpr std::string_view name = "struct Conversation";
  static constexpr auto fields = std::make_tuple(required("branch", &R::branch), required("peer_id", &R::peer_id),
                                                 required("last_message", &R::last_message),
                                                 defaulted("unread_count", &R::unread_count));
};

template <>
struct RecordFields<chat::ConversationsPage> {
  using R = chat::ConversationsPage;
  static constexpr std::string_view name = "struct ConversationsPage";
  static constexpr auto fields =
      std::make_tuple(required("branch", &R::branch), defaulted("conversations", &R::conversations));
};

template <>
struct RecordFields<chat::FriendSummary> {
  using R = chat::FriendSummary;
  static constexpr std::string_view name = "struct FriendSummary";
  static constexpr auto fields =
      std::make_tuple(required("player_id", &R::player_id), required("nickname", &R::nickname),
                      required("branch", &R::branch), defaulted("online", &R::online),
                      optional("last_seen", &R::last_seen), defaulted("unread_count", &R::unread_count));
};

template <>
struct RecordFields<chat::SocialSnapshot> {
  using R = chat::SocialSnapshot;
  static constexpr std::string_view name = "struct SocialSnapshot";
  static constexpr auto fields =
      std::make_tuple(required("branch", &R::branch), required("player_id", &R::player_id),
                      defaulted("friends", &R::friends), defaulted("chat_banned", &R::chat_banned));
};

template <>
struct RecordFields<chat::ReceiveBatch> {
  using R = chat::ReceiveBatch;
  static constexpr std::string_view name = "struct ReceiveBatch";
  // With messages and cursor both defaulted, a reply holding only branch is an empty batch, which
  // news_of treats as no news and which leaves the poller's cursor alone.
  static constexpr auto fields = std::make_tuple(required("branch", &R::branch), defaulted("messages", &R::messages),
                                                 defaulted("cursor", &R::cursor));
};

template <>
struct RecordFields<chat::RejectionBody> {
  using R = chat::RejectionBody;
  static constexpr std::string_view name = "struct RejectionBody";
  static constexpr auto fields = std::make_tuple(optional("code", &R::code), optional("message", &R::message));
};

template <>
struct RecordFields<chat::RejectionEnvelope> {
  using R = chat::RejectionEnvelope;
  static constexpr std::string_view name = "struct RejectionEnvelope";
  // Optional here and again inside RejectionBody, so an empty object is an envelope with nothing
  // in it; a reader has to check detail before looking at code or message.
  static constexpr auto fields = std::make_tuple(optional("detail", &R::detail));
};

}  // namespace brimvale::json
