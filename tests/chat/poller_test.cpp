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

// Joins a poller to a scripted chat service. The server's handlers run on its own threads, so what
// they share with the test is guarded by mu; the poller's gate and clock callbacks take the same
// lock, so no test may hold it while a cycle runs.
class ChatPoller : public ::testing::Test {
 protected:
  // The poller member is built before this runs, so the service's address must be looked up after
  // construction, not during it.
  void SetUp() override {
    server.routes().Get("/api/chat/conversations", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      ++seeds;
      res.status = seed_status;
      res.set_content(seed_body, "application/json");
    });
    server.routes().Get("/api/chat/receive", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // The cursor is recorded before during_receive runs, so a request counts even when its
      // answer is later dropped.
      cursors.push_back(req.get_param_value("cursor"));
      // Runs with mu held, so the hook may change signed_in or now directly but must not lock mu,
      // which is not recursive. Acting before the reply is sent, it stands for something that
      // happens while the receive is waiting.
      if (during_receive) during_receive();
      res.status = receive_status;
      res.set_content(answer ? answer(std::stoll(req.get_param_value("cursor"))) : receive_body, "application/json");
    });
    server.start();
    setenv("BRIMVALE_CHAT_API_BASE", server.base().c_str(), 1);
  }
  void TearDown() override { unsetenv("BRIMVALE_CHAT_API_BASE"); }

  // The default body has neither cursor nor messages and so is an empty batch. It has no effect on
  // the receive while answer is set.
  void script(int seed, int receive, std::string body = R"({"branch":"prod"})") {
    std::lock_guard lock(mu);
    seed_status = seed;
    receive_status = receive;
    receive_body = std::move(body);
  }
  Events take_events() { return std::exchange(events, {}); }

  // Runs the poller as it runs for real, its clock moved by each pause it asks for, until `window`
  // has passed on that clock (or, as a backstop, `most` cycles); answers the pauses.
  std::vector<std::chrono::milliseconds> run_for(std::chrono::milliseconds window, std::size_t most = 2'000) {
    std::vector<std::chrono::milliseconds> pauses;
    // Read inside its own lambda so that the lock is released before run() starts; the poller's
    // clock takes mu and would otherwise block for ever.
    const auto end = [this, window] {
      std::lock_guard lock(mu);
      return now + window;
    }();
    // The pause is recorded before the clock is moved and checked, so the one that reaches the end
    // is in the list: pauses of 0 and four times 250 ms fill a window of 1 s, giving five entries.
    poller.run([&](std::chrono::milliseconds pause) {
      pauses.push_back(pause);
      std::lock_guard lock(mu);
      now += pause;
      // A pause of 0 does not move the clock, so a poller that keeps finding new messages is
      // stopped by the count alone.
      return now < end && pauses.size() < most;
    });
    return pauses;
  }
  std::size_t receives() {
    std::lock_guard lock(mu);
    return cursors.size();
  }

  net::testing::LoopbackServer server;
  std::mutex mu;
  int seed_status = 200, receive_status = 200;
  std::string receive_body;
  std::string seed_body = R"({"branch":"prod","conversations":[]})";
  int seeds = 0;
  std::vector<std::string> cursors;
  std::function<void()> during_receive;  // runs while the receive is held, under `mu`
  std::function<std::string(std::int64_t cursor)> answer;  // when set, the receive's body, under `mu`

  std::optional<ChatAuthContext> signed_in = ChatAuthContext{"token", std::nullopt, 7, Branch::Prod};
  Events events;
  std::vector<std::int64_t> incoming_ids;  // of every "chat-incoming", in order
  std::chrono::steady_clock::time_point now{};  // moved by the tests (or while a receive is held)
  // A poller as it starts, its events recorded here and its clock the test's.
  Poller make_poller() {
    // Asked for the identity, the gate gives whatever signed_in holds at that moment. A change
    // made during a receive is therefore seen when the poller asks again. In the clock settings
    // below, 5000 ms is the pause while signed out, 1000 ms the first back-off, 30000 ms its
    // ceiling and 250 ms the least time for a receive that brings nothing new.
    return Poller{[this]() -> std::expected<ChatAuthContext, ChatGateError> {
                    std::lock_guard lock(mu);
                    if (signed_in) return *signed_in;
                    return std::unexpected(ChatGateError::NotSignedIn);
                  },
                  [this](std::string_view e, const Json& p) {
                    // Events are kept as name, space and compact JSON, so the tests compare whole
                    // texts, key order included.
                    events.push_back(std::string(e) + " " + p.dump());
                    if (e == kIncomingEvent)
                      for (const auto& m : p) incoming_ids.push_back(m.at("message_id").get<std::int64_t>());
                  },
                  PollerClock{5000ms, 1000ms, 30000ms, 250ms,
                              [this] {
                                std::lock_guard lock(mu);
                                return now;
                              }},
                  5s};
  }
  // Declared last, so it is built after the state its callbacks reach through this and is
  // destroyed before it.
  Poller poller = make_poller();
};

// The state is sent on every cycle, not only when it changes, so these texts are expected once for
// each cycle that reports one.
const std::string kDown = R"(chat-state {"connected":false})";
const std::string kUp = R"(chat-state {"connected":true})";
const std::string kRelogin = R"(chat-state {"connected":false,"reason":"relogin_required"})";

TEST_F(ChatPoller, FailuresBackOffByDoublingUpToThirtySecondsAndASuccessStartsOver) {
  script(200, 503);
  // The sixth wait would be 32 s and is cut to 30 s, where it stays.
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
  // Being signed out made the poller forget its seed, so it seeds again even for the same player.
  // The two failures before the sign-out had reached 2 s, hence 4 s now.
  script(503, 503);
  EXPECT_EQ(poller.cycle(), 4s) << "a failed seed takes the next back-off";
  script(200, 503);
  EXPECT_EQ(poller.cycle(), 1s) << "a successful seed starts the back-off over";
  // Eleven receives: seven failures, one success, two failures and the last cycle. The signed-out
  // cycles and the failed seed sent none, and no batch had messages to move the cursor from 0.
  EXPECT_EQ(cursors, std::vector<std::string>(11, "0"));
}

TEST_F(ChatPoller, TheCursorComesOnlyFromABatchWithMessagesForTheSameIdentity) {
  const std::string message =
      R"({"message_id":57,"client_id":"c","branch":"prod","sender_id":2,"recipient_id":7,"text":"hi","created_at":"t"})";
  script(200, 200, R"({"branch":"prod","cursor":57,"messages":[)" + message + "]}");
  EXPECT_EQ(poller.cycle(), 0ms);
  EXPECT_EQ(take_events(), (Events{kUp, "chat-incoming [" + message + "]"}));
  // A cursor of 99 without messages is ignored, so the poller stays at 57.
  script(200, 200, R"({"branch":"prod","cursor":99,"messages":[]})");
  EXPECT_EQ(poller.cycle(), 250ms);
  EXPECT_EQ(take_events(), Events{kUp});
  EXPECT_EQ(poller.cursor(), 57);

  // Another account by the time the batch is back: dropped unseen, and the next cycle seeds anew.
  script(200, 200, R"({"branch":"prod","cursor":58,"messages":[)" + message + "]}");
  // The request has already gone out for player 7 with cursor 57 when the player becomes 8. The
  // batch is dropped without any event, not even a state, and the cursor returns to 0.
  during_receive = [this] { signed_in->player_id = 8; };
  EXPECT_EQ(poller.cycle(), 0ms);
  EXPECT_EQ(take_events(), Events{});
  EXPECT_EQ(poller.cursor(), 0);
  EXPECT_EQ(cursors, (std::vector<std::string>{"0", "57", "57"}));
}

// The key order matters, because the tests compare the event the poller sends with this very text.
// Doubled braces are fmt's way to write a single one.
std::string message_json(int id) {
  return fmt::format(
      R"({{"message_id":{},"client_id":"c{}","branch":"prod","sender_id":2,"recipient_id":7,"text":"hi","created_at":"t"}})",
      id, id);
}

// The cursor is given apart from the ids, so a test can make a service whose cursor does not match
// its messages.
std::string batch_json(int cursor, std::initializer_list<int> ids) {
  std::string list;
  for (int id : ids) list += (list.empty() ? "" : ",") + message_json(id);
  return fmt::format(R"({{"branch":"prod","cursor":{},"messages":[{}]}})", cursor, list);
}

// A batch of the messages first..last (ids in that order).
std::string batch_range(std::int64_t cursor, std::int64_t first, std::int64_t last) {
  std::string list;
  // Both ends are included, and a first above last gives an empty list.
  for (auto id = first; id <= last; ++id) list += (list.empty() ? "" : ",") + message_json(static_cast<int>(id));
  return fmt::format(R"({{"branch":"prod","cursor":{},"messages":[{}]}})", cursor, list);
}

std::string oversized_batch() {
  std::string huge = batch_json(1, {1});
  // The padding goes in before the closing brace, so the reply is still valid JSON and fails by
  // its size alone: the padding has the length of the limit, and the rest takes it over.
  huge.insert(huge.size() - 1, ",\"pad\":\"" + std::string(client::kMaxReplyBytes, 'x') + "\"");
  return huge;
}

std::vector<std::int64_t> ids(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> all;
  for (auto id = first; id <= last; ++id) all.push_back(id);
  return all;
}

TEST_F(ChatPoller, OnlyAReceiveAnsweredAtOnceWithNothingNewIsFollowedByAPause) {
  struct Case {
    const char* what;
    std::chrono::milliseconds held;
    std::string body;
    std::chrono::milliseconds pause;
  };
  // The pause is what is left of 250 ms after the time the receive was held, and never below 0:
  // held 100 ms leaves 150 ms. One poller goes through all the cases, so their order matters: the
  // last repeats message 5, which the case before delivered.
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
    // Moving the clock while the request is held makes the poller measure a wait that takes no
    // real time.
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

  // Here 57 was delivered before and 58 stands twice in one batch, so a single 58 is shown.
  script(200, 200, batch_json(57, {57, 58, 58}));
  poller.cycle();
  EXPECT_EQ(take_events(), (Events{kUp, "chat-incoming [" + message_json(58) + "]"}));
  EXPECT_EQ(cursors, (std::vector<std::string>{"0", "57", "57", "57", "57"}));

  // A cursor that moves is followed, and what the service sends from there is delivered only
  // when it was not before.
  script(200, 200, batch_json(60, {58, 60}));
  poller.cycle();
  EXPECT_EQ(take_events(), (Events{kUp, "chat-incoming [" + message_json(60) + "]"}));
  EXPECT_EQ(poller.cursor(), 60);
}

TEST_F(ChatPoller, AReplyTooLargeToReadIsPassedBySeedingAfresh) {
  std::string huge = batch_json(1, {1});
  huge.insert(huge.size() - 1, ",\"pad\":\"" + std::string(client::kMaxReplyBytes, 'x') + "\"");
  script(200, 200, huge);
  // The failure gives the usual first back-off, but also makes the next cycle seed again. Asking
  // from the same cursor would only bring the same unreadable batch.
  EXPECT_EQ(poller.cycle(), 1s);
  EXPECT_EQ(take_events(), Events{kDown});
  EXPECT_EQ(seeds, 1);

  // The service now holds newer messages than the batch it could not send.
  {
    std::lock_guard lock(mu);
    // The seed takes its cursor from the newest message of the conversations, here 80, so the next
    // receive asks from 80. Message 80 itself is not sent as incoming.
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

// Services that answer every receive at once, run for a while on the poller's own clock: what it
// asks for, how often, and what the page is shown.
TEST_F(ChatPoller, AServiceThatAnswersBadlyNeitherMakesThePollerSpinNorShowsAMessageTwice) {
  const auto quarter = [](std::size_t n) { return std::vector<std::chrono::milliseconds>(n, 250ms); };
  // The first receive delivers and asks for no pause; each later one brings nothing new and waits
  // 250 ms.
  const auto after_first = [&](std::size_t n) {
    auto pauses = quarter(n);
    pauses.insert(pauses.begin(), 0ms);
    return pauses;
  };
  struct Case {
    const char* what;
    std::chrono::milliseconds window;
    std::function<std::string(std::int64_t cursor)> answer;
    std::vector<std::chrono::milliseconds> pauses;  // one per receive
    int seeds;
    std::vector<std::int64_t> shown;
    std::size_t most = 100;  // cycles: a backstop far above what is expected, for a poller that spins
  };
  // In the first case seven pauses add up to 91 s, and the eighth passes the window of 120 s. Each
  // of the eight cycles seeds, since each but the first follows an oversized reply. In the last
  // case cursor 10 brings messages 8 to 11, of which only 11 is new; with pauses of 0 the clock
  // stands still, so the limit of 50 cycles ends it.
  const std::vector<Case> cases = {
      {"a reply over 4 MiB every time: each failure reseeds, and the back-off grows all the same", 120s,
       [huge = oversized_batch()](std::int64_t) { return huge; }, {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}, 8, {}},
      {"15,000 messages from a cursor that does not move", 1s,
       [batch = batch_range(15'000, 1, 15'000)](std::int64_t) { return batch; }, after_first(4), 1, ids(1, 15'000)},
      {"25,000 messages from a cursor that does not move, more than the poller remembers besides", 500ms,
       [batch = batch_range(25'000, 1, 25'000)](std::int64_t) { return batch; }, after_first(2), 1, ids(1, 25'000)},
      {"the same messages with a cursor that goes back and forth", 10s,
       [](std::int64_t c) { return batch_range(c == 100 ? 101 : 100, 98, 100); }, after_first(40), 1, ids(98, 100)},
      {"the same messages with a cursor that grows", 10s,
       [](std::int64_t c) { return batch_range(c + 1, 98, 100); }, after_first(40), 1, ids(98, 100)},
      {"one new message among those sent before, each time", 10s,
       [](std::int64_t c) { return batch_range(c + 1, std::max<std::int64_t>(1, c - 2), c + 1); },
       std::vector<std::chrono::milliseconds>(50, 0ms), 1, ids(1, 50), 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mu);
      answer = c.answer;
      cursors.clear();
      seeds = 0;
    }
    // A new poller remembers no ids and starts without a cursor, so the cases do not affect each
    // other. The clock is not set back, which does no harm because run_for measures its window
    // from the present value.
    poller = make_poller();
    incoming_ids.clear();
    take_events();

    const auto pauses = run_for(c.window, c.most);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(receives(), c.pauses.size()) << "one receive a cycle";
    EXPECT_EQ(seeds, c.seeds);
    EXPECT_EQ(incoming_ids, c.shown) << "every message shown once, in the order sent";
    // A batch larger than the usual limit has to be remembered whole, or its repeat would show the
    // forgotten part again. For 25,000 messages the bound is therefore 25,000.
    EXPECT_LE(poller.remembered_ids(), std::max<std::size_t>(kRememberedIds, c.shown.size()));
  }
}

TEST_F(ChatPoller, AReseedThatAFailureAskedForKeepsTheBackOffAndOnlyAWorkingReplyStartsItOver) {
  struct Step {
    const char* what;
    int seed, receive;
    std::string body;
    std::chrono::milliseconds pause;
  };
  // An oversized reply asks for a reseed, and that seed's success does not reset the back-off,
  // unlike a seed after a sign-out: 1, 2, 4 and 8 s follow each other. An empty reply or a newly
  // delivered message does reset it. A reply with only known messages does not, so the failure
  // after it goes from 2 s on to 4 s.
  const std::vector<Step> steps = {
      {"a reply too large to read", 200, 200, oversized_batch(), 1s},
      {"after a reseed, too large again", 200, 200, oversized_batch(), 2s},
      {"the reseed itself fails", 503, 503, "", 4s},
      {"the reseed works, the receive fails", 200, 503, "", 8s},
      {"an empty reply", 200, 200, R"({"branch":"prod"})", 250ms},
      {"a failure after it", 200, 503, "", 1s},
      {"a failure again", 200, 503, "", 2s},
      {"a reply that delivers", 200, 200, batch_json(5, {5}), 0ms},
      {"a failure after it", 200, 503, "", 1s},
      {"a failure again", 200, 503, "", 2s},
      {"a reply of what was delivered before", 200, 200, batch_json(6, {5}), 250ms},
      {"a failure after that goes on backing off", 200, 503, "", 4s},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    script(s.seed, s.receive, s.body);
    EXPECT_EQ(poller.cycle(), s.pause);
  }
  // The first cycle seeds, and so do the three after it: two follow oversized replies and the
  // third a failed seed. The plain receive failures later on add none.
  EXPECT_EQ(seeds, 4);
  EXPECT_EQ(incoming_ids, std::vector<std::int64_t>{5});
}

TEST_F(ChatPoller, TheDeliveredIdsForgetOnlyThoseUsedLongestAgo) {
  // Sends one batch with the given ids and answers only those the poller passed on, so an empty
  // result means that all were known.
  const auto deliver = [this](std::int64_t first, std::int64_t last) {
    script(200, 200, batch_range(last, first, last));
    incoming_ids.clear();
    poller.cycle();
    return std::exchange(incoming_ids, {});
  };
  const std::vector<std::int64_t> none;
  const auto cap = static_cast<std::int64_t>(kRememberedIds);
  // Fills the memory exactly to its limit in batches of 1,000, leaving id 1 as the one used
  // longest ago.
  for (std::int64_t first = 1; first <= cap; first += 1'000)
    ASSERT_EQ(deliver(first, first + 999), ids(first, first + 999));
  EXPECT_EQ(poller.remembered_ids(), kRememberedIds);

  // Seeing id 1 again makes it the newest, which leaves id 2 as the oldest. Adding 20,001 then
  // pushes out 2, not 1.
  EXPECT_EQ(deliver(1, 1), none) << "sent again: not shown, and now the newest remembered";
  EXPECT_EQ(deliver(20'001, 20'001), ids(20'001, 20'001));
  EXPECT_EQ(poller.remembered_ids(), kRememberedIds) << "one forgotten for the one added";
  EXPECT_EQ(deliver(3, 20'001), none) << "all but the oldest still known";
  EXPECT_EQ(deliver(1, 1), none);
  // Id 2 is tried last because delivering it adds an id to a full memory and would push out
  // another.
  EXPECT_EQ(deliver(2, 2), ids(2, 2)) << "only the id used longest ago was forgotten";
}

}  // namespace
}  // namespace brimvale::chat
