/*
 * Pins how chat replies are read into records and written back as JSON. A row of the first table
 * holds a reply, the text expected back and the function that turns one into the other. Most rows
 * use round_trip, so a single string comparison covers the values, the filled-in defaults and the
 * key order, and "error" stands for a refused reply. Two ReceiveBatch rows use lambdas that look
 * at the fields and answer "ok" instead. The second test covers a body that is written and not
 * read.
 */
#include <gtest/gtest.h>

#include "chat/records.h"

namespace brimvale::chat {
namespace {

// The keys stand in the order the writer emits them, so this text serves both as input and as
// expected output. Reordering them would break the rows that expect the message back unchanged.
constexpr const char* kMessage =
    R"({"message_id":7,"client_id":"c-7","branch":"prod","sender_id":1,"recipient_id":2,"text":"hi","created_at":"t"})";

// Puts kMessage inside a larger reply: whatever brackets the first fragment opens, the second must
// close. With no second fragment the text simply ends after the message.
std::string with(const char* before, const char* after = "") { return std::string(before) + kMessage + after; }

// Reads as T and writes it back: the page's JSON, or the refusal.
template <class T>
std::string round_trip(const std::string& text) {
  // The result is tested before it is dereferenced. A refusal becomes the bare word, so the table
  // pins that a reply is refused and not the reason given.
  auto r = json::read<T>(text);
  return r ? json::to_json(*r).dump() : "error";
}

TEST(ChatRecords, ReadWithDefaultsAndWriteEveryKeyInOrder) {
  struct Case {
    std::string reply;
    std::string written;  // "error": the whole reply is refused
    // A plain function pointer takes both the round_trip instances and the lambdas below, which
    // convert to it because they capture nothing.
    std::string (*read)(const std::string&);
  };
  const std::string msg = kMessage;
  const Case cases[] = {
      // Defaults and none, written in full; a key the record does not know is dropped.
      {R"({"branch":"x","conversations":[]})", R"({"branch":"x","conversations":[]})", round_trip<ConversationsPage>},
      {R"({"branch":"x"})", R"({"branch":"x","conversations":[]})", round_trip<ConversationsPage>},
      {R"({"has_more":true,"peer_id":3,"branch":"b","extra":{"a":[1]},"extra":2})",
       R"({"branch":"b","peer_id":3,"messages":[],"next_cursor":null,"has_more":true})", round_trip<MessageHistoryPage>},
      {R"({"branch":"b","peer_id":3,"next_cursor":null})",
       R"({"branch":"b","peer_id":3,"messages":[],"next_cursor":null,"has_more":false})", round_trip<MessageHistoryPage>},
      {with(R"({"branch":"b","peer_id":3,"next_cursor":9,"messages":[)", "]}"),
       with(R"({"branch":"b","peer_id":3,"messages":[)", R"(],"next_cursor":9,"has_more":false})"), round_trip<MessageHistoryPage>},
      {R"({"created_at":"t","recipient_id":2,"sender_id":1,"branch":"weird","message_id":5,"client_id":"c"})",
       R"({"client_id":"c","message_id":5,"branch":"weird","sender_id":1,"recipient_id":2,"created_at":"t","duplicate":false})",
       round_trip<MessageAck>},
      {R"({"branch":"b","peer_id":-4})", R"({"branch":"b","peer_id":-4,"last_read_message_id":0,"unread_count":0})",
       round_trip<UnreadCursor>},
      {R"({"branch":"b","player_id":1,"friends":[{"player_id":2,"nickname":"N","branch":"b","last_seen":null}]})",
       R"({"branch":"b","player_id":1,"friends":[{"player_id":2,"nickname":"N","branch":"b","online":false,"last_seen":null,"unread_count":0}],"chat_banned":false})",
       round_trip<SocialSnapshot>},
      {with(R"({"branch":"b","conversations":[{"branch":"b","peer_id":2,"last_message":)", "}]}"),
       with(R"({"branch":"b","conversations":[{"branch":"b","peer_id":2,"last_message":)", R"(,"unread_count":0}]})"),
       round_trip<ConversationsPage>},
      {with(R"({"messages":[)", R"(],"branch":"b","cursor":57})"), "ok", [](const std::string& t) {
         // The test of r comes first and && stops there on a refusal, so the fields are looked at
         // only after a successful read. The id 7 is the one inside kMessage.
         auto r = json::read<ReceiveBatch>(t);
         return std::string(r && r->cursor == 57 && r->messages.size() == 1 && r->messages[0].message_id == 7 ? "ok" : "error");
       }},
      {R"({"branch":"b"})", "ok", [](const std::string& t) {
         // With both keys absent the cursor reads as 0 and the list as empty. An explicit null for
         // the list is a different case and is refused further down.
         auto r = json::read<ReceiveBatch>(t);
         return std::string(r && r->cursor == 0 && r->messages.empty() ? "ok" : "error");
       }},
      // Refusals: the whole reply, also for a fault deep inside a list.
      {R"({"branch":"b","conversations":[{"branch":"b","peer_id":2}]})", "error", round_trip<ConversationsPage>},
      {R"({"branch":"b","conversations":[{"branch":"b","peer_id":2,"last_message":null}]})", "error", round_trip<ConversationsPage>},
      {R"({"branch":"b","peer_id":3,"messages":[{"message_id":7,"client_id":"c","branch":"b","sender_id":1,"recipient_id":2,"text":"x"}]})",
       "error", round_trip<MessageHistoryPage>},
      {R"({"branch":"b","peer_id":3,"messages":null})", "error", round_trip<MessageHistoryPage>},
      {R"({"branch":"b","messages":null})", "error", round_trip<ReceiveBatch>},
      {R"({"branch":"b","peer_id":3,"peer_id":3})", "error", round_trip<UnreadCursor>},
      {R"({"branch":"b","peer_id":3,"unread_count":1.5})", "error", round_trip<UnreadCursor>},
      {R"({"branch":"b","peer_id":3,"unread_count":1.0})", "error", round_trip<UnreadCursor>},
      {R"({"branch":"b","peer_id":3,"unread_count":1e2})", "error", round_trip<UnreadCursor>},
      {R"({"branch":"b","peer_id":9223372036854775808})", "error", round_trip<UnreadCursor>},
      {R"({"branch":"b","peer_id":3,"has_more":null})", "error", round_trip<MessageHistoryPage>},
      {R"({"branch":"b","player_id":1,"friends":[{"player_id":2,"nickname":"N","branch":"b","online":"yes"}]})", "error",
       round_trip<SocialSnapshot>},
      {R"({"branch":"b"} x)", "error", round_trip<ConversationsPage>},
      {R"({"branch":"b"}  )" "\n", R"({"branch":"b","conversations":[]})", round_trip<ConversationsPage>},
      {"", "error", round_trip<ConversationsPage>},
  };
  // All rows fail on this one line, so the reply is printed to tell which row it was. EXPECT_EQ
  // lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.reply), c.written) << c.reply;
}

TEST(ChatRecords, TheSendBodyIsCompactInItsOwnOrder) {
  // Quotes and the newline inside the text must come out escaped, and a negative recipient is
  // written as given.
  EXPECT_EQ(json::to_json(MessageSendRequest{"c-1", -5, "a \"b\"\n"}).dump(),
            R"({"client_id":"c-1","recipient_id":-5,"text":"a \"b\"\n"})");
}

}  // namespace
}  // namespace brimvale::chat
