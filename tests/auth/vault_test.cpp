/*
 * Checks the vault's stored form: how it is written, its size limit, what a load makes of good,
 * old and broken items, and how a branch's active session is chosen. Loads and saves go through a
 * memory store, while the election works on a vault alone. The tables compare whole results,
 * including the changed flag, by which a load or an election reports that the vault now differs
 * from what it was given.
 */
#include <gtest/gtest.h>

#include "auth/texts.h"
#include "auth/vault.h"
#include "memory_store.h"

namespace brimvale::auth {
namespace {

using brimvale::testing::MemoryStore;

// The load takes the present time as an argument, so a fixed value makes the expiry cases exact to
// the second.
constexpr std::int64_t kNow = 1'000'000;

std::string text_of(const StoredAccountVault& v) { return *vault_text(v); }

StoredSession session(std::string branch, std::int64_t player_id, std::int64_t expires_at) {
  return {"token-" + std::to_string(player_id), std::nullopt, player_id, std::nullopt, std::move(branch), expires_at};
}

// Absent optional values are written as null, not left out, and saving drops nothing: the second
// session, with an end of 5 and a negative player id, is kept.
TEST(Vault, IsWrittenAsCompactJsonWithEveryKeyInOrder) {
  MemoryStore store;
  StoredAccountVault v;
  v.active_by_branch["prod"] = 7;
  v.sessions.push_back({"t", std::nullopt, 7, std::nullopt, "prod", 2'000'000'000});
  v.sessions.push_back({"u", "g", -3, "Ann", "dev", 5});
  ASSERT_TRUE(save_vault_unlocked(store, v));
  EXPECT_EQ(store.item(),
            R"({"version":1,"active_by_branch":{"prod":7},"sessions":[)"
            R"({"token":"t","game_session_token":null,"player_id":7,"nickname":null,"branch":"prod","expires_at":2000000000},)"
            R"({"token":"u","game_session_token":"g","player_id":-3,"nickname":"Ann","branch":"dev","expires_at":5}]})");
}

TEST(Vault, SavesUpTo2400BytesAndRefusesOneMore) {
  MemoryStore store;
  StoredAccountVault v;
  v.sessions.push_back(session("prod", 1, 2'000'000'000));
  // The text is measured with an empty token, then the token fills the rest. An x needs no
  // escaping in JSON, so each one adds exactly one byte and the text lands on the limit.
  v.sessions[0].token.clear();
  const std::size_t base = text_of(v).size();
  v.sessions[0].token.assign(kVaultMaxBytes - base, 'x');
  ASSERT_EQ(text_of(v).size(), 2400u);
  ASSERT_TRUE(save_vault_unlocked(store, v));
  const auto saved = store.item();

  // One byte over is refused before the store is called: the earlier item stays and the write
  // count remains 1.
  v.sessions[0].token += 'x';
  auto r = save_vault_unlocked(store, v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), texts::kVaultFull);
  EXPECT_EQ(store.item(), saved);
  EXPECT_EQ(store.writes, 1);
}

TEST(Vault, LoadRepairsMigratesAndOtherwiseStartsEmpty) {
  const std::string empty = R"({"version":1,"active_by_branch":{},"sessions":[])" "}";
  // Ends are given relative to kNow: at(60) is 1000060, which is dropped, and at(61) is 1000061,
  // which is kept.
  const auto at = [](std::int64_t offset) { return std::to_string(kNow + offset); };
  struct Case {
    const char* name;
    std::optional<std::string> item;
    std::string vault;
    bool changed;
  };
  // An empty result comes in two kinds. Text that cannot be read as a vault leaves changed false,
  // as a missing item does; a version 2 item or an expired single session sets it to true.
  const Case cases[] = {
      {"no item", std::nullopt, empty, false},
      {"not JSON", "not json at all", empty, false},
      {"single session, no branch, two hours left",
       R"({"token":"t","player_id":5,"expires_at":)" + at(7200) + "}",
       R"({"version":1,"active_by_branch":{"prod":5},"sessions":[{"token":"t","game_session_token":null,"player_id":5,)"
       R"("nickname":null,"branch":"prod","expires_at":)" + at(7200) + "}]}",
       true},
      {"single session ending in 30 s", R"({"token":"t","player_id":5,"branch":"dev","expires_at":)" + at(30) + "}",
       empty, true},
      {"version 2", R"({"version":2,"sessions":[]})", empty, true},
      {"version out of range is no vault", R"({"version":256,"sessions":[]})", empty, false},
      {"a key given twice", R"({"version":1,"version":1})", empty, false},
      {"null where a map belongs", R"({"version":1,"active_by_branch":null})", empty, false},
      {"undeclared keys are ignored", R"({"version":1,"later":[1,{"x":2}]})", empty, false},
      {"ends at now+60 dropped, now+61 kept, stale entry dropped",
       R"({"version":1,"active_by_branch":{"prod":1,"dev":2},"sessions":[)"
       R"({"token":"a","player_id":1,"branch":"prod","expires_at":)" + at(60) + "},"
       R"({"token":"b","player_id":2,"branch":"dev","expires_at":)" + at(61) + "}]}",
       R"({"version":1,"active_by_branch":{"dev":2},"sessions":[{"token":"b","game_session_token":null,"player_id":2,)"
       R"("nickname":null,"branch":"dev","expires_at":)" + at(61) + "}]}",
       true},
      {"empty branch becomes prod",
       R"({"version":1,"sessions":[{"token":"a","player_id":1,"branch":"","expires_at":)" + at(999) + "}]}",
       R"({"version":1,"active_by_branch":{},"sessions":[{"token":"a","game_session_token":null,"player_id":1,)"
       R"("nickname":null,"branch":"prod","expires_at":)" + at(999) + "}]}",
       true},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    // Without an item the store stays empty, which the load must report as no error.
    if (c.item) store.put(*c.item);
    auto loaded = load_vault_unlocked(store, kNow);
    EXPECT_EQ(text_of(loaded.vault), c.vault) << c.name;
    EXPECT_EQ(loaded.changed, c.changed) << c.name;
    EXPECT_FALSE(loaded.store_error) << c.name;
    EXPECT_EQ(store.item(), c.item) << c.name << ": a load never writes";
  }
}

TEST(Vault, AStoreFailureIsToldApartFromAMissingItem) {
  for (auto stage : {shell::SecretError::Stage::Open, shell::SecretError::Stage::Access}) {
    MemoryStore store;
    // This item would itself load as an empty, unchanged vault, so store_error is the one result
    // that tells the failure apart.
    store.put(R"({"version":1})");
    store.read_error = shell::SecretError{stage, "the store is locked"};
    auto loaded = load_vault_unlocked(store, kNow);
    EXPECT_EQ(loaded.vault, StoredAccountVault{});
    EXPECT_FALSE(loaded.changed);
    EXPECT_EQ(loaded.store_error, "the store is locked");
  }
}

TEST(Vault, ElectsTheBranchsActiveSession) {
  struct Case {
    const char* name;
    std::vector<StoredSession> sessions;
    std::optional<std::int64_t> entry;  // active_by_branch["prod"]
    // Counts through the sessions of all branches, not just those of prod.
    std::optional<std::size_t> index;
    bool changed;
    std::optional<std::int64_t> entry_after;
  };
  // The election looks at no clock, so ends as small as 10 are fine. In the stale case player 9
  // has no session; among prod's ends 30 and 20 the first wins, dev's 99 is ignored, and the entry
  // becomes player 1. With equal ends of 20 at indexes 0 and 1, index 1 wins.
  const Case cases[] = {
      {"stored choice stands", {session("prod", 1, 10), session("prod", 2, 20)}, 1, 0, false, 1},
      {"stale choice: latest end wins", {session("prod", 1, 30), session("dev", 2, 99), session("prod", 3, 20)}, 9, 0,
       true, 1},
      {"no choice, equal ends: the later one", {session("prod", 1, 20), session("prod", 2, 20), session("prod", 3, 10)},
       std::nullopt, 1, true, 2},
      {"same player twice: the first", {session("dev", 4, 1), session("prod", 5, 10), session("prod", 5, 20)}, 5, 1,
       false, 5},
      {"no session of the branch: the entry goes", {session("dev", 1, 10)}, 1, std::nullopt, true, std::nullopt},
      {"nothing at all", {}, std::nullopt, std::nullopt, false, std::nullopt},
      {"a branch name is compared byte for byte", {session("Prod", 1, 10)}, std::nullopt, std::nullopt, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    StoredAccountVault v;
    v.sessions = c.sessions;
    if (c.entry) v.active_by_branch["prod"] = *c.entry;
    // Works on the vault in place: it may rewrite or erase the branch's entry, which the lookup
    // below reads back.
    auto e = active_index(v, "prod");
    EXPECT_EQ(e.index, c.index) << c.name;
    EXPECT_EQ(e.changed, c.changed) << c.name;
    auto it = v.active_by_branch.find("prod");
    EXPECT_EQ(it == v.active_by_branch.end() ? std::nullopt : std::optional(it->second), c.entry_after) << c.name;
    EXPECT_EQ(v.sessions, c.sessions) << c.name << ": sessions are never touched";
  }
}

}  // namespace
}  // namespace brimvale::auth
