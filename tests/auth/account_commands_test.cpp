#include <atomic>
#include <future>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/dispatch.h"
#include "auth/vault.h"
#include "ipc/headless.h"
#include "memory_store.h"
#include "settings/settings.h"
#include "shell/linux/xdg_autostart.h"
#include "temp_home.h"

namespace brimvale {
namespace {

class AccountCommands : public ::testing::Test {
 protected:
  // Dispatches like the shell does; the answers are collected in arrival order.
  std::shared_future<Answer> send(std::string_view cmd, std::string_view args = "{}") {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future().share();
    EXPECT_TRUE(dispatch(app, cmd, *json::parse(args), [this, p, name = std::string(cmd)](Answer a) {
      {
        std::lock_guard lock(mu);
        order.push_back(name);
      }
      p->set_value(std::move(a));
    }));
    return f;
  }

  testing::TempHome home;
  testing::MemoryStore store;
  headless::Windows windows;
  headless::Events events{[](std::string_view, const std::string&) {}};
  shell::XdgAutostart autostart{"com.example.test", "/opt/brimvale/brimvale-launcher", "Brimvale Launcher"};
  headless::Dialogs dialogs{true};
  std::atomic<int> alerts{0};
  headless::Notifier notifier{[this](std::string_view, std::string_view) { ++alerts; }};
  headless::Lifecycle lifecycle{[](int) {}};
  App app{shell::Platform{&windows, &events, &autostart, &dialogs, &notifier, nullptr, &lifecycle, nullptr, &store},
          {"brimvale-launcher"}};
  std::mutex mu;
  std::vector<std::string> order;
};

// A keychain that waits on the user must hold up neither the main thread nor the work of the
// settings calls, and the page's calls must still be answered in the order it made them.
TEST_F(AccountCommands, WaitForTheKeychainOffTheMainThreadAndInCallOrder) {
  store.close_gate();
  auto session = send("get_player_session");
  auto list = send("list_player_accounts");
  auto bad = send("switch_player_account", R"({"playerId":"7"})");
  auto removed = send("remove_player_account", R"({"playerId":7})");

  // A settings change is made whatever the keychain does: a command that reads it sees it at once.
  auto off = send("set_notifications_enabled", R"({"enabled":false})");
  auto alert = send("notify_alerts_enabled", R"({"title":"Raid","body":"tonight"})");
  const bool alert_answered = alert.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!alert_answered) store.open_gate();
  ASSERT_TRUE(alert_answered);
  EXPECT_EQ(alert.get(), Json(nullptr));
  EXPECT_EQ(alerts.load(), 0) << "an alert shown after the page turned alerts off";
  // Its answer waits for the answers of the keychain calls made before it.
  EXPECT_EQ(off.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(session.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  store.open_gate();
  EXPECT_EQ(session.get(), Json(nullptr));
  EXPECT_EQ(list.get(), Json::array());
  EXPECT_EQ(bad.get().error(),
            "invalid args `playerId` for command `switch_player_account`: invalid type: a string, expected a signed "
            "64-bit integer at line 1 column 15");
  EXPECT_EQ(removed.get().error(), "account is not available for this branch");
  EXPECT_EQ(off.get(), Json(nullptr));
  EXPECT_EQ(order, (std::vector<std::string>{"notify_alerts_enabled", "get_player_session", "list_player_accounts",
                                             "switch_player_account", "remove_player_account",
                                             "set_notifications_enabled"}));
  auto callers = store.callers();
  ASSERT_FALSE(callers.empty());
  for (auto id : callers) EXPECT_NE(id, std::this_thread::get_id());
}

// A command that reads the saved accounts starts after the account calls made before it, however
// long the keychain lane takes to reach them.
TEST_F(AccountCommands, AReaderOfTheAccountsStartsAfterTheAccountCallsMadeBeforeIt) {
  auth::StoredAccountVault v;
  v.sessions.push_back({"t", std::nullopt, 5, "Ann", "prod", auth::unix_now() + 7200});
  store.put(*auth::vault_text(v));
  std::promise<void> open;
  app.sync_calls().keychain().post([gate = open.get_future().share()] { gate.wait(); });  // a call still waiting
  auto out = send("player_logout");
  auto chat = send("notify_chat_message", R"({"peerId":9})");
  EXPECT_EQ(chat.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "started before the account calls made before it";
  open.set_value();
  ASSERT_TRUE(out.get().has_value());
  EXPECT_EQ(chat.get().error(), "not signed in for this branch");
  EXPECT_EQ(alerts.load(), 0);
}

TEST_F(AccountCommands, WorkOnTheEffectiveBranch) {
  auth::StoredAccountVault v;
  v.sessions.push_back({"t", std::nullopt, 5, "Ann", "prod", auth::unix_now() + 7200});
  store.put(*auth::vault_text(v));
  // The stored branch is test, but developer mode is locked: prod is the branch.
  ASSERT_TRUE(settings::update([](LauncherSettings& s) { s.branch = Branch::Test; }));
  auto session = send("get_player_session").get();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ((*session)["player_id"], 5);
  EXPECT_EQ((*session)["branch"], "prod");
  EXPECT_EQ(session->dump().find("\"t\""), std::string::npos);
}

// The account commands share one queue: a call that throws, in its body or in its answer, must
// neither wedge it nor go unanswered.
TEST_F(AccountCommands, AThrowInACallEndsOnlyThatCall) {
  // A body that throws something that is no standard exception is answered with a plain text.
  std::atomic<int> reads{0};
  store.on_read = [&] {
    if (reads++ == 0) throw 42;
  };
  EXPECT_EQ(send("get_player_session").get().error(), "command get_player_session failed: an unexpected error");
  EXPECT_EQ(send("list_player_accounts").get(), Json::array());

  // A resolver that throws has had its one call: it is not called again, and the next call runs.
  std::atomic<int> calls{0};
  ASSERT_TRUE(dispatch(app, "get_player_session", *json::parse("{}"), [&](Answer) {
    ++calls;
    throw std::runtime_error("the page went away");
  }));
  EXPECT_EQ(send("list_player_accounts").get(), Json::array());
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace brimvale
