// The knowledge-base sync queue store and the mapping reset.
#include <gtest/gtest.h>

#include <string>

#include "db_store_fixture.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::db::wiki_sync {
namespace {

using db::testing::StoreTest;
using db::testing::wakes_at_once;
using qel_observability::Level;

// Rows are written with plain SQL, so each test sets ids, attempts and due times exactly, without
// going through the code under test.
class WikiSync : public StoreTest {
 protected:
  // `rows` pairs whose real values are `value_bytes` long; pseudonyms are 13 bytes.
  void aliases(int rows, int value_bytes = 1) {
    // The recursive query yields its first row before its WHERE is checked, so zero rows would
    // still insert one.
    if (rows == 0) return;
    // hex(zeroblob(n)) gives n times '00', which replace turns into n letters x. The row number
    // goes in front and substr cuts the result to n: row 2 with 5 bytes becomes "2xxxx".
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
         ") INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, "
         "first_seen_at, last_used_at) SELECT printf('host_%08x', i), substr(i || replace(hex(zeroblob(" +
         std::to_string(value_bytes) + ")), '00', 'x'), 1, " + std::to_string(value_bytes) +
         "), 'h' || i, 'host', 'structural', 'a', 'a' FROM n");
  }
  void queue(const char* tenant, const char* page, std::int64_t due, std::int64_t attempts = 0) {
    exec(std::string("INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body, attempts, "
                     "next_attempt_at) VALUES ('") +
         tenant + "', '" + page + "', 3, 'T', 'B', " + std::to_string(attempts) + ", " + std::to_string(due) + ")");
  }
  // An error or an empty queue fails the test and gives a default item, so the caller's
  // comparisons fail without dereferencing nothing.
  SyncQueueItem head(const char* tenant) {
    auto item = next_item(db(), tenant);
    EXPECT_TRUE(item.has_value() && item->has_value());
    return item && *item ? **item : SyncQueueItem{};
  }
};

// The whole mapping comes page by page in id order, whatever its size.
TEST_F(WikiSync, MappingPagesComeInIdOrderUntilAShortOne) {
  aliases(5, 5);
  // The first row becomes the last and leaves a gap, so the ids are 2, 3, 4, 5, 10. Pages of two
  // are then {2, 3}, {4, 5} and {10}, with `after` going 0, 3, 5.
  exec("UPDATE mapping_aliases SET id = 10 WHERE id = 1");
  std::vector<anonymizer::RemaskPair> read;
  std::vector<std::size_t> sizes;
  for (std::int64_t after = 0;;) {
    const MappingPage page = mapping_page(db(), after, 2).value();
    sizes.push_back(page.pairs.size());
    read.insert(read.end(), page.pairs.begin(), page.pairs.end());
    // Only a short page ends the walk. If the row count were a multiple of two, one more read
    // would return an empty page.
    if (page.pairs.size() < 2) break;
    after = page.last_id;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  ASSERT_EQ(read.size(), 5u);
  EXPECT_EQ(read[0], (anonymizer::RemaskPair{"host_00000002", "2xxxx"}));
  EXPECT_EQ(read[4], (anonymizer::RemaskPair{"host_00000001", "1xxxx"}));
  // With nothing after the given id, last_id repeats that id, so a reader that goes on from it
  // does not start over.
  EXPECT_EQ(mapping_page(db(), 10, 2).value().last_id, 10);
}

// A stored verdict on a login is read as stored; a row an earlier version
// stored without one is judged by the dictionaries and named for keeping,
// and once kept it is read as kept.
TEST_F(WikiSync, LoginVerdictsAreReadAsStoredAndJudgedWhereMissing) {
  // Rows 1 and 2 have no verdict, row 3 has a stored 0 and row 4 a stored 1, so stored and judged
  // verdicts meet in one page.
  exec("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
       "last_used_at, login_places_only) VALUES "
       "('user_00000001', 'backup', 'h1', 'user', 'regex', 'a', 'a', NULL), "
       "('user_00000002', 'zhukova', 'h2', 'user', 'regex', 'a', 'a', NULL), "
       "('user_00000003', 'mark', 'h3', 'user', 'regex', 'a', 'a', 0), "
       "('user_00000004', 'ivleva7', 'h4', 'user', 'structural', 'a', 'a', 1)");
  const auto hides_in_login_places = [](const MappingPage& page) {
    std::vector<bool> out;
    for (const auto& pair : page.pairs) out.push_back(pair.login_places_only);
    return out;
  };
  const MappingPage first = mapping_page(db(), 0, 10).value();
  EXPECT_EQ(hides_in_login_places(first), (std::vector<bool>{true, false, false, true}));
  // `judged` names just the rows whose verdict was NULL. Reading does not write them back; the
  // caller has to pass the list to store_login_places_only.
  EXPECT_EQ(first.judged, (std::vector<std::pair<std::int64_t, bool>>{{1, true}, {2, false}}));

  ASSERT_TRUE(mapping::store_login_places_only(db(), first.judged).has_value());
  // group_concat leaves out NULLs, so four values also prove that no row is still without a
  // verdict.
  EXPECT_EQ(scalar("SELECT group_concat(login_places_only, ',') FROM mapping_aliases"), "1,0,0,1");
  const MappingPage again = mapping_page(db(), 0, 10).value();
  EXPECT_EQ(hides_in_login_places(again), hides_in_login_places(first));
  EXPECT_TRUE(again.judged.empty());
}

TEST_F(WikiSync, EnabledSetting) {
  // Off until the user agrees to share.
  EXPECT_FALSE(is_enabled(db()).value());
  ASSERT_TRUE(set_enabled(db(), true).has_value());
  EXPECT_TRUE(is_enabled(db()).value());
  ASSERT_TRUE(set_enabled(db(), false).has_value());
  EXPECT_FALSE(is_enabled(db()).value());
  EXPECT_EQ(scalar("SELECT enabled FROM wiki_sync_settings"), "0");
  ASSERT_TRUE(set_enabled(db(), true).has_value());
  EXPECT_TRUE(is_enabled(db()).value());
  // A missing settings row is reported as an error, not read as "off".
  exec("DELETE FROM wiki_sync_settings");
  EXPECT_FALSE(is_enabled(db()).has_value());
}

TEST_F(WikiSync, NextItemDropsOtherTenantsAndOrdersByDueTimeThenId) {
  // The rows of "old" are due first and would win if they were not dropped. Among those of "acme",
  // p3 and p4 share the due time 100 and p3 has the lower id; p1 was queued earlier but is due
  // later.
  queue("old", "p0", 0);
  queue("acme", "p1", 500);
  queue("old", "p2", 0);
  queue("acme", "p3", 100);
  queue("acme", "p4", 100);
  qel_observability::testing::ScopedCapture capture;
  const SyncQueueItem first = head("acme");
  EXPECT_EQ(first.page_id, "p3");
  EXPECT_EQ(first.title, "T");
  EXPECT_EQ(first.body, "B");
  EXPECT_EQ(first.page_version, 3);
  EXPECT_EQ(first.next_attempt_at, 100);
  const auto dropped = capture->find(Level::Info, "qel::wiki_sync", "wiki sync foreign backlog discarded");
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->field_text("discarded"), "2");
  EXPECT_EQ(dropped->field_text("reason"), "tenant_changed");
  // The two foreign rows are gone, while the returned item stays queued until delete_item.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wiki_sync_queue"), "3");

  capture->clear();
  ASSERT_TRUE(delete_item(db(), first.id).has_value());
  EXPECT_EQ(head("acme").page_id, "p4");
  // With no foreign rows left nothing is logged.
  EXPECT_TRUE(capture->events().empty());
  // Asking for a tenant deletes the rows of all others, even when that tenant has none itself: p1
  // and p4 go here.
  EXPECT_FALSE(next_item(db(), "other").value().has_value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wiki_sync_queue"), "0");
}

TEST_F(WikiSync, AttemptsOutsideTheUnsignedRangeFailTheRead) {
  // 4294967296 is 2^32, one more than a 32-bit unsigned number holds. The read must fail, as
  // cutting the value down would give 0 attempts.
  queue("acme", "p1", 0, 4'294'967'296);
  const auto item = next_item(db(), "acme");
  ASSERT_FALSE(item.has_value());
  EXPECT_EQ(item.error().kind(), ClientDbError::Kind::Sqlite);
}

TEST_F(WikiSync, BumpClaimsOnlyWhileTheAttemptsAreUnchanged) {
  queue("acme", "p1", 0, 2);
  const SyncQueueItem item = head("acme");
  // The row is changed only if its attempts still equal those in `item`: 2 becomes 3. The second
  // call still carries 2, finds 3 and changes nothing, so of two claimers one wins.
  EXPECT_TRUE(bump_attempts(db(), item, 7000).value());
  EXPECT_EQ(scalar("SELECT attempts || ' ' || next_attempt_at FROM wiki_sync_queue"), "3 7000");
  // A second claimer read the same row before the first claim.
  EXPECT_FALSE(bump_attempts(db(), item, 9000).value());
  EXPECT_EQ(scalar("SELECT attempts || ' ' || next_attempt_at FROM wiki_sync_queue"), "3 7000");

  SyncQueueItem reset = item;
  reset.attempts = 0;
  // set_attempts does not compare: it writes 0 over the stored 3.
  ASSERT_TRUE(set_attempts(db(), reset, 0).has_value());
  EXPECT_EQ(scalar("SELECT attempts || ' ' || next_attempt_at FROM wiki_sync_queue"), "0 0");
  ASSERT_TRUE(delete_item(db(), item.id).has_value());
  // Once the row is gone, a bump reports that it claimed nothing, while set_attempts and
  // delete_item succeed without a row.
  EXPECT_FALSE(bump_attempts(db(), reset, 1).value());
  EXPECT_TRUE(set_attempts(db(), reset, 1).has_value());
  EXPECT_TRUE(delete_item(db(), item.id).has_value());
}

TEST_F(WikiSync, DiscardBacklogEmptiesQueueAndMappingAndSignals) {
  aliases(3);
  queue("acme", "p1", 0);
  queue("old", "p2", 0);
  wakes_at_once(*handle().change_notify);  // drop what the setup raised
  const std::uint64_t before = handle().alias_generation->load();
  qel_observability::testing::ScopedCapture capture;
  const auto discarded = discard_backlog(handle());
  ASSERT_TRUE(discarded.has_value()) << to_string(discarded.error());
  EXPECT_EQ(discarded->queue_rows, 2u);
  EXPECT_EQ(discarded->aliases, 3u);
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM wiki_sync_queue) + (SELECT COUNT(*) FROM mapping_aliases)"), "0");
  // A lower bound only; the test of an empty backlog below pins the step to exactly one.
  EXPECT_GE(handle().alias_generation->load(), before + 1);
  EXPECT_TRUE(wakes_at_once(*handle().change_notify));
  const auto logged = capture->find(Level::Info, "qel::wiki_sync", "wiki sync backlog discarded");
  ASSERT_TRUE(logged.has_value());
  // The log counts queue rows of every tenant, here 2, and not the 3 aliases.
  EXPECT_EQ(logged->field_text("discarded"), "2");
  EXPECT_EQ(logged->field_text("reason"), "mapping_reset");
}

TEST_F(WikiSync, DiscardBacklogOfNothingStillRaisesBoth) {
  wakes_at_once(*handle().change_notify);
  const std::uint64_t before = handle().alias_generation->load();
  // Both signals are raised even when no row was deleted, so listeners cannot take silence to mean
  // that no reset took place.
  const auto discarded = discard_backlog(handle());
  ASSERT_TRUE(discarded.has_value());
  EXPECT_EQ(discarded->aliases, 0u);
  EXPECT_EQ(handle().alias_generation->load(), before + 1);
  EXPECT_TRUE(wakes_at_once(*handle().change_notify));
}

TEST_F(WikiSync, FailedDiscardRaisesNothingAndKeepsTheRows) {
  aliases(1);
  queue("acme", "p1", 0);
  // The trigger fires per deleted row, so at least one alias must exist for the discard to fail.
  exec("CREATE TRIGGER keep BEFORE DELETE ON mapping_aliases BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  wakes_at_once(*handle().change_notify);
  const std::uint64_t before = handle().alias_generation->load();
  const auto discarded = discard_backlog(handle());
  ASSERT_FALSE(discarded.has_value());
  EXPECT_EQ(handle().alias_generation->load(), before);
  // A transaction left open would swallow later writes on this connection. The counts below show
  // that neither table lost its row, so the two are emptied together or not at all.
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wiki_sync_queue"), "1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mapping_aliases"), "1");
}

}  // namespace
}  // namespace qel_exec_core::db::wiki_sync
