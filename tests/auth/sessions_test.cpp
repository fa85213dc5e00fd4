/*
 * Runs the account operations against a vault held in memory and checks both their answers and
 * what they leave saved. A test seeds the store with given(), calls the free functions, then looks
 * at the parsed vault through saved(), the raw text through store.item(), or the number of saves
 * in store.writes. Seeding uses put(), which does not count as a write, so a count of 1 is a save
 * by the code under test.
 */
#include <gtest/gtest.h>

#include "auth/sessions.h"
#include "auth/texts.h"
#include "memory_store.h"

namespace brimvale::auth {
namespace {

using brimvale::testing::MemoryStore;

// Ends relative to now, far enough ahead to survive the load.
std::int64_t in(std::int64_t seconds) { return unix_now() + 3600 + seconds; }

class Sessions : public ::testing::Test {
 protected:
  // With no active map there is no stored choice, so the first read has to elect one.
  void given(std::vector<StoredSession> sessions, std::map<std::string, std::int64_t, std::less<>> active = {}) {
    StoredAccountVault v;
    v.sessions = std::move(sessions);
    v.active_by_branch = std::move(active);
    store.put(*vault_text(v));
  }
  // Uses the real load, so a session ending within 60 seconds would be missing here, and a set
  // read_error would give an empty vault.
  StoredAccountVault saved() {
    auto loaded = load_vault_unlocked(store, unix_now());
    return loaded.vault;
  }
  // The token and nickname follow from the id: id 2 gives secret-2 and p2, which the tests expect
  // back.
  static StoredSession s(std::string branch, std::int64_t id, std::int64_t expires_at) {
    return {"secret-" + std::to_string(id), std::nullopt, id, "p" + std::to_string(id), std::move(branch), expires_at};
  }
  static std::vector<std::int64_t> ids(const std::vector<PlayerAccount>& list) {
    std::vector<std::int64_t> out;
    for (auto& a : list) out.push_back(a.player_id);
    return out;
  }

  MemoryStore store;
};

TEST_F(Sessions, AnEmptyVaultHasNobodyAndIsNeverWritten) {
  EXPECT_EQ(current_session(store, Branch::Prod), std::nullopt);
  EXPECT_EQ(bearer(store, Branch::Prod), std::nullopt);
  EXPECT_TRUE(accounts(store, Branch::Prod).empty());
  EXPECT_EQ(logout_active(store, Branch::Prod).value(), std::nullopt);
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(store.item(), std::nullopt);
}

// Session 2 ends 1000 seconds after session 1 and is elected. The first read saves that choice;
// the later bearer and chat reads find it stored and add no write.
TEST_F(Sessions, ReadingElectsTheLatestEndingAndSavesThatOnce) {
  given({s("prod", 1, in(1000)), s("prod", 2, in(2000))});
  auto current = current_session(store, Branch::Prod);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->player_id, 2);
  EXPECT_EQ(saved().active_by_branch.at("prod"), 2);
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(bearer(store, Branch::Prod), "secret-2");
  auto chat = chat_credentials(store, Branch::Prod);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->token, "secret-2");
  EXPECT_EQ(chat->session, *current);
  EXPECT_EQ(store.writes, 1);
}

TEST_F(Sessions, AccountsListTheActiveOneFirstThenByEndLatestFirst) {
  // Player 2 ends first of the three prod sessions, yet leads as the active one. Players 1 (300)
  // and 3 (200) follow by end, and dev's 9 is left out.
  given({s("prod", 1, in(300)), s("dev", 9, in(900)), s("prod", 2, in(100)), s("prod", 3, in(200))}, {{"prod", 2}});
  auto list = accounts(store, Branch::Prod);
  EXPECT_EQ(ids(list), (std::vector<std::int64_t>{2, 1, 3}));
  EXPECT_TRUE(list[0].active);
  EXPECT_FALSE(list[1].active || list[2].active);
  EXPECT_EQ(json::to_json(list[0]).dump(),
            R"({"player_id":2,"nickname":"p2","branch":"prod","expires_at":)" + std::to_string(in(100)) + R"(,"active":true})");
  EXPECT_EQ(ids(accounts(store, Branch::Dev)), std::vector<std::int64_t>{9});
}

TEST_F(Sessions, SwitchAndRemoveWorkOnTheBranchsOwnAccountsOnly) {
  given({s("prod", 1, in(300)), s("dev", 9, in(900)), s("prod", 2, in(100)), s("prod", 3, in(200))}, {{"prod", 2}});
  const auto before = store.item();
  // Each id exists, but in the other branch. Dev has no stored choice, so the unchanged item also
  // shows that a refused switch saves no election.
  for (auto r : {switch_account(store, Branch::Prod, 9).error(), remove_account(store, Branch::Prod, 9).error(),
                 switch_account(store, Branch::Dev, 1).error()}) {
    EXPECT_EQ(r, texts::kAccountNotAvailable);
  }
  EXPECT_EQ(store.item(), before);

  auto switched = switch_account(store, Branch::Prod, 3);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->player_id, 3);
  EXPECT_EQ(current_session(store, Branch::Prod)->player_id, 3);

  auto kept = remove_account(store, Branch::Prod, 2);  // not the active one
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->player_id, 3);

  auto next = remove_account(store, Branch::Prod, 3);  // the active one: the later of the rest
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->player_id, 1);

  // Player 1 was prod's last session, so its entry in the active map goes too, while dev's session
  // stays.
  auto last = logout_active(store, Branch::Prod);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, std::nullopt);
  auto v = saved();
  EXPECT_FALSE(v.active_by_branch.contains("prod"));
  ASSERT_EQ(v.sessions.size(), 1u);
  EXPECT_EQ(v.sessions[0].player_id, 9);
}

TEST_F(Sessions, AFailingStoreIsAnEmptyVaultToReadersAndNothingIsWritten) {
  given({s("prod", 1, in(300))});
  store.read_error = shell::SecretError{shell::SecretError::Stage::Open, "no bus"};
  EXPECT_EQ(current_session(store, Branch::Prod), std::nullopt);
  EXPECT_TRUE(accounts(store, Branch::Prod).empty());
  EXPECT_EQ(switch_account(store, Branch::Prod, 1).error(), texts::kAccountNotAvailable);
  // Logging out with an unreadable store still succeeds, as it does with nobody signed in.
  EXPECT_EQ(logout_active(store, Branch::Prod).value(), std::nullopt);
  EXPECT_EQ(store.writes, 0);
}

TEST_F(Sessions, AFailedSaveFailsTheChangeAndKeepsTheItem) {
  given({s("prod", 1, in(300)), s("prod", 2, in(100))}, {{"prod", 1}});
  const auto before = store.item();
  store.write_error = shell::SecretError{shell::SecretError::Stage::Access, "Cannot create an item in a locked collection"};
  EXPECT_EQ(switch_account(store, Branch::Prod, 2).error(), "Cannot create an item in a locked collection");
  EXPECT_EQ(remove_account(store, Branch::Prod, 1).error(), "Cannot create an item in a locked collection");
  EXPECT_EQ(store.item(), before);
}

}  // namespace
}  // namespace brimvale::auth
