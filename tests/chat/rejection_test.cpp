/*
 * Pins the one-line text that rejection_text makes of a failed chat request from its status, its
 * body and a flag saying that the body was cut short. A body with a usable detail object gives
 * "code: message"; otherwise the status and the body itself are quoted. The tests then cover what
 * is done to either form: control characters are escaped, credentials become ***, and long text is
 * cut at kQuotedChars characters and marked with an ellipsis.
 */
#include <gtest/gtest.h>

#include "chat/client.h"

namespace brimvale::chat::client {
namespace {

// In a detail object a code that is missing or null reads as "error" and a missing message as
// empty, so an empty object gives "error: ". A code of the wrong type or a repeated detail key
// makes the object unusable, and the body is quoted behind the status instead.
TEST(ChatRejection, TextFromTheServicesObjectElseTheQuotedBody) {
  struct Case {
    int status;
    std::string body;
    // True when the body is just the start of a longer one. Even a body that parses is then quoted
    // raw, as the last row shows.
    bool cut;
    std::string text;
  };
  // The UTF-8 bytes of the ellipsis character, which marks quoted text as incomplete.
  const std::string ellipsis = "\xE2\x80\xA6";
  const Case cases[] = {
      {403, R"({"detail":{"code":"chat_banned","message":"You cannot chat"}})", false, "chat_banned: You cannot chat"},
      {403, R"({"detail":{}})", false, "error: "},
      {400, R"({"detail":{"code":null,"message":"m"},"other":1})", false, "error: m"},
      {429, R"({"detail":{"code":"slow_down"}})", false, "slow_down: "},
      {404, R"({"detail":"no such peer"})", false, R"(chat http 404: {"detail":"no such peer"})"},
      {400, R"({"detail":null})", false, R"(chat http 400: {"detail":null})"},
      {400, R"({"detail":{"code":1}})", false, R"(chat http 400: {"detail":{"code":1}})"},
      {400, R"({"detail":{},"detail":{}})", false, R"(chat http 400: {"detail":{},"detail":{}})"},
      {502, "<html><body>Bad gateway</body></html>", false, "chat http 502: <html><body>Bad gateway</body></html>"},
      {500, "", false, "chat http 500: "},
      // Nothing from the body can break a line of the log or steer a terminal.
      {500, "a\r\nforged [WARN] line\x1b[31m\x7f", false, "chat http 500: a\\r\\nforged [WARN] line\\x1b[31m\\x7f"},
      {500, "bad \xff\xfe utf-8 \xc2\x9b", false, "chat http 500: bad \xEF\xBF\xBD\xEF\xBF\xBD utf-8 \\u009b"},
      {403, "{\"detail\":{\"code\":\"x\\ny\",\"message\":\"one\\r\\ntwo\"}}", false, "x\\ny: one\\r\\ntwo"},
      // Only the beginning of a longer body was read: quoted as it is, marked as cut.
      {502, R"({"detail":{"code":"c","message":"m"}})", true, R"(chat http 502: {"detail":{"code":"c","message":"m"}})" + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection_text(c.status, c.body, c.cut), c.text) << c.body;
}

// An error page that echoes the request quotes none of its credentials, in whichever part of the
// text they would stand.
TEST(ChatRejection, TheRequestsCredentialsAreNeverQuoted) {
  // The last row below ends with the first eight characters of the branch value in a cut body. A
  // credential that the cut leaves in part must be masked like a whole one.
  const std::string token = "player-bearer-7f3a", branch = "e009f2fe3a81a84ce4f7";
  net::Secrets credentials;
  credentials.add(token).add(branch);
  struct Case {
    std::string body;
    bool cut;
    std::string text;
  };
  const Case cases[] = {
      {"Authorization: Bearer " + token + "\nX-Brimvale-Branch-Token: " + branch, false,
       "chat http 401: Authorization: Bearer ***\\nX-Brimvale-Branch-Token: ***"},
      {R"({"detail":{"code":")" + branch + R"(","message":"bad token )" + token + R"("}})", false, "***: bad token ***"},
      {"headers: Bearer%20" + token + " " + branch.substr(0, 8), true, "chat http 401: headers: Bearer%20*** ***\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection_text(401, c.body, c.cut, credentials), c.text) << c.body;
}

TEST(ChatRejection, ALongBodyIsCutToABoundOfCharacters) {
  // 5u << 20 is 5,242,880, so the body is far longer than the bound.
  const std::string page = "<html>" + std::string(5u << 20, 'x');
  const std::string text = rejection_text(502, page);
  // The six characters of <html> count towards the bound, hence the minus 6. The "chat http 502: "
  // in front does not.
  EXPECT_EQ(text, "chat http 502: <html>" + std::string(kQuotedChars - 6, 'x') + "\xE2\x80\xA6");

  // Characters, not bytes: a letter of two bytes is never split.
  std::string umlauts;
  // Five letters more than the bound force a cut. What is kept is kQuotedChars letters, which is
  // twice as many bytes.
  for (std::size_t i = 0; i < kQuotedChars + 5; ++i) umlauts += "\xC3\xA4";
  std::string expected = "chat http 500: ";
  for (std::size_t i = 0; i < kQuotedChars; ++i) expected += "\xC3\xA4";
  EXPECT_EQ(rejection_text(500, umlauts), expected + "\xE2\x80\xA6");

  // For a parsed object the bound applies to the message on its own: the code and the colon come
  // on top of it.
  const std::string message(10'000, 'm');
  EXPECT_EQ(rejection_text(403, R"({"detail":{"code":"c","message":")" + message + "\"}}"),
            "c: " + std::string(kQuotedChars, 'm') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace brimvale::chat::client
