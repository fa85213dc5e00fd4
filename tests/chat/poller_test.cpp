// The poller's rhythm, cycle by cycle, against a loopback chat service: the pauses it asks for are
// returned, never slept, and its clock moves only when a test moves it, so the whole back-off
// sequence runs in milliseconds.
#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>

#include "chat/poller.h"
#include "loopback_server.h"

namespace brimvale::chat {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

class ChatPoller : public ::testing::Test {
 protected:
  void SetUp() override {
    server.routes().Get("/api/chat/conversations", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      ++seeds;
      res.status = seed_status;
      res.set_content(seed_body, "application/json");
    });
    server.routes().Get("/api/chat/receive", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      cursors.push_back(req.get_param_value("cursor"));
      if (during_receive) during_receive();
      res.status = receive_status;
      res.set_content(receive_body, "application/json");
    });
    server.start();
    setenv("BRIMVALE_CHAT_API_BASE", server.base().c_str(), 1);
  }
  void TearDown() override { unsetenv("BRIMVALE_CHAT_API_BASE"); }

  void script(int seed, int receive, std::string body = R"({"branch":"prod"})") {
    std::lock_guard lock(mu);
    seed_status = seed;
    receive_status = receive;
    receive_body = std::move(body);
  }
  Events take_events() { return std::exchange(events, {}); }

  net::testing::LoopbackServer server;
  std::mutex mu;
  int seed_status = 200, receive_status = 200;
  std::string receive_body;
  std::string seed_body = R"({"branch":"prod","conversations":[]})";
  int seeds = 0;
  std::vector<std::string> cursors;
  std::function<void()> during_receive;  // runs while the receive is held, under `mu`

  std::optional<ChatAuthContext> signed_in = ChatAuthContext{"token", std::nullopt, 7, Branch::Prod};
  Events events;
  std::chrono::steady_clock::time_point now{};  // moved by the tests (or while a receive is held)
  Poller poller{[this]() -> std::expected<ChatAuthContext, ChatGateError> {
                  std::lock_guard lock(mu);
                  if (signed_in) return *signed_in;
                  return std::unexpected(ChatGateError::NotSignedIn);
                },
                [this](std::string_view e, const Json& p) { events.push_back(std::string(e) + " " + p.dump()); },
                PollerClock{5000ms, 1000ms, 30000ms, 250ms,
                            [this] {
                              std::lock_guard lock(mu);
                              return now;
                            }},
                5s};
};

const std::string kDown = R"(chat-state {"connected":false})";
const std::string kUp = R"(chat-state {"connected":true})";
const std::string kRelogin = R"(chat-state {"connected":false,"reason":"relogin_required"})";

TEST_F(ChatPoller, FailuresBackOffByDoublingUpToThirtySecondsAndASuccessStartsOver) {
  script(200, 503);
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(poller.cycle());
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
  EXPECT_EQ(take_events(), Events(7, kDown));

  script(200, 200);
  EXPECT_EQ(poller.cycle(), 250ms) << "an empty batch answered at once";
  EXPECT_EQ(take_events(), Events{kUp});
  script(200, 503);
  EXPECT_EQ(poller.cycle(), 1s);
  EXPECT_EQ(poller.cycle(), 2s);

  // Signed out while backing off: the gate's rhythm, the back-off left as it was.
  signed_in.reset();
  EXPECT_EQ(poller.cycle(), 5s);
  EXPECT_EQ(poller.cycle(), 5s);
  EXPECT_EQ(take_events(), (Events{kDown, kDown, kRelogin, kRelogin}));
  signed_in = ChatAuthContext{"token", std::nullopt, 7, Branch::Prod};
  script(503, 503);
  EXPECT_EQ(poller.cycle(), 4s) << "a failed seed takes the next back-off";
  script(200, 503);
  EXPECT_EQ(poller.cycle(), 1s) << "a successful seed starts the back-off over";
  EXPECT_EQ(cursors, std::vector<std::string>(11, "0"));
}

TEST_F(ChatPoller, TheCursorComesOnlyFromABatchWithMessagesForTheSameIdentity) {
  const std::string message =
      R"({"message_id":57,"client_id":"c","branch":"prod","sender_id":2,"recipient_id":7,"text":"hi","created_at":"t"})";
  script(200, 200, R"({"branch":"prod","cursor":57,"messages":[)" + message + "]}");
  EXPECT_EQ(poller.cycle(), 0ms);
  EXPECT_EQ(take_events(), (Events{kUp, "chat-incoming [" + message + "]"}));
  script(200, 200, R"({"branch":"prod","cursor":99,"messages":[]})");
  EXPECT_EQ(poller.cycle(), 250ms);
  EXPECT_EQ(take_events(), Events{kUp});
  EXPECT_EQ(poller.cursor(), 57);

  // Another account by the time the batch is back: dropped unseen, and the next cycle seeds anew.
  script(200, 200, R"({"branch":"prod","cursor":58,"messages":[)" + message + "]}");
  during_receive = [this] { signed_in->player_id = 8; };
  EXPECT_EQ(poller.cycle(), 0ms);
  EXPECT_EQ(take_events(), Events{});
  EXPECT_EQ(poller.cursor(), 0);
  EXPECT_EQ(cursors, (std::vector<std::string>{"0", "57", "57"}));
}

std::string message_json(int id) {
  return fmt::format(
      R"({{"message_id":{},"client_id":"c{}","branch":"prod","sender_id":2,"recipient_id":7,"text":"hi","created_at":"t"}})",
      id, id);
}

std::string batch_json(int cursor, std::initializer_list<int> ids) {
  std::string list;
  for (int id : ids) list += (list.empty() ? "" : ",") + message_json(id);
  return fmt::format(R"({{"branch":"prod","cursor":{},"messages":[{}]}})", cursor, list);
}

TEST_F(ChatPoller, OnlyAReceiveAnsweredAtOnceWithNothingNewIsFollowedByAPause) {
  struct Case {
    const char* what;
    std::chrono::milliseconds held;
    std::string body;
    std::chrono::milliseconds pause;
  };
  const std::vector<Case> cases = {
      {"empty, at once", 0ms, R"({"branch":"prod","cursor":99})", 250ms},
      {"empty, after 100 ms", 100ms, R"({"branch":"prod"})", 150ms},
      {"empty, held a quarter second", 250ms, R"({"branch":"prod"})", 0ms},
      {"empty, held 20 s", 20s, R"({"branch":"prod"})", 0ms},
      {"messages, at once", 0ms, batch_json(5, {5}), 0ms},
      {"the same messages again, at once", 0ms, batch_json(5, {5}), 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(200, 200, c.body);
    during_receive = [this, held = c.held] { now += held; };
    EXPECT_EQ(poller.cycle(), c.pause);
  }
}

TEST_F(ChatPoller, ABatchWhoseCursorDoesNotMoveDeliversOnlyWhatIsNew) {
  script(200, 200, batch_json(57, {56, 57}));
  poller.cycle();
  EXPECT_EQ(take_events(), (Events{kUp, "chat-incoming [" + message_json(56) + "," + message_json(57) + "]"}));
  for (int i = 0; i < 3; ++i) poller.cycle();
  EXPECT_EQ(take_events(), Events(3, kUp)) << "the same batch from the same cursor again";

  script(200, 200, batch_json(57, {57, 58, 58}));
  poller.cycle();
  EXPECT_EQ(take_events(), (Events{kUp, "chat-incoming [" + message_json(58) + "]"}));
  EXPECT_EQ(cursors, (std::vector<std::string>{"0", "57", "57", "57", "57"}));

  // A cursor that moves is a new position: what the service sends from there is delivered.
  script(200, 200, batch_json(60, {58, 60}));
  poller.cycle();
  EXPECT_EQ(take_events(), (Events{kUp, "chat-incoming [" + message_json(58) + "," + message_json(60) + "]"}));
  EXPECT_EQ(poller.cursor(), 60);
}

TEST_F(ChatPoller, AReplyTooLargeToReadIsPassedBySeedingAfresh) {
  std::string huge = batch_json(1, {1});
  huge.insert(huge.size() - 1, ",\"pad\":\"" + std::string(client::kMaxReplyBytes, 'x') + "\"");
  script(200, 200, huge);
  EXPECT_EQ(poller.cycle(), 1s);
  EXPECT_EQ(take_events(), Events{kDown});
  EXPECT_EQ(seeds, 1);

  // The service now holds newer messages than the batch it could not send.
  {
    std::lock_guard lock(mu);
    seed_body = R"({"branch":"prod","conversations":[{"branch":"prod","peer_id":2,"last_message":)" + message_json(80) +
                "}]}";
  }
  script(200, 200, batch_json(81, {81}));
  EXPECT_EQ(poller.cycle(), 0ms);
  EXPECT_EQ(seeds, 2) << "the next cycle seeds again";
  EXPECT_EQ(take_events(), (Events{kUp, "chat-incoming [" + message_json(81) + "]"}));
  EXPECT_EQ(cursors, (std::vector<std::string>{"0", "80"}));

  // Any other failure keeps the cursor and the identity, as before.
  script(200, 503);
  poller.cycle();
  poller.cycle();
  EXPECT_EQ(seeds, 2);
  EXPECT_EQ(cursors, (std::vector<std::string>{"0", "80", "81", "81"}));
}

}  // namespace
}  // namespace brimvale::chat
