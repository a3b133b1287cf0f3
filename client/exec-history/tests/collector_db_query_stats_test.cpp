/*
 * Tests the pass that turns cumulative per-query counters into points for the interval between two
 * snapshots. query_stats::collect compares new totals with state.previous, so a first snapshot
 * gives no points and a delta needs two passes. The test and the poller share one Script: replies
 * are queued in it before a pass, and what was asked is read from it afterwards. QueryStatsState
 * carries the totals, known hashes and failure count from pass to pass, so the order of calls
 * inside a test matters.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "collector_db_fakes.hpp"
#include "qel_exec_history/collector/db/query_stats.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::collector::db {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using testing::FakePoller;
using testing::Script;

constexpr std::string_view kCollectorDbQueryStatsTarget = "qel::collector::db::query_stats";
constexpr std::int64_t k1000 = 1'700'000'000;  // 22:13:20 UTC, 200 s past a bucket start

// Worker time does not depend on n, so a test that raises only the count leaves both time counters
// flat, and the key must still count as grown.
QueryStatsRow row(std::string hash, std::optional<std::string> db, std::int64_t n, std::int64_t worker = 10) {
  return QueryStatsRow{std::move(hash), std::move(db), n, worker, worker * 2, n * 3};
}

// Padding to 16 hex digits keeps text order equal to numeric order (hash(9) ends in 09, hash(10)
// in 0A), so expected positions hold for sorted keys and for row order alike.
std::string hash(int i) { return fmt::format("0x{:016X}", i); }

struct CollectorDbQueryStatsPass {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  // Members are initialised in declaration order, so script has to stay above poller.
  FakePoller poller{script};
  QueryStatsState state{.previous = {}, .labels = BaseLabels{{{"erp", "Erp"}, {"erp2", "Erp2"}}, true},
                        .known_hashes = {}, .failures = 0, .warned = false, .disabled = false};

  // The snapshot goes behind replies already queued, so scripted failures have to be used up by
  // direct collect calls before run is called.
  QueryStatsOutcome run(std::vector<QueryStatsRow> rows, std::int64_t now) {
    script->query_snapshots.push_back(QueryStatsSnapshot(std::move(rows)));
    return query_stats::collect(state, poller, now);
  }
};

// Six rows fold into three keys: "ERP" and "erp" become Erp, erp2 stays apart, and master, tempdb
// and a missing database share one key. With every row up by one the deltas are 2, 1 and 3.
TEST(CollectorDbQueryStats, KeysByHashAndInfobaseWithOthersFoldedTogether) {
  CollectorDbQueryStatsPass pass;
  const std::vector<QueryStatsRow> before = {row(hash(1), "ERP", 1), row(hash(1), "erp", 1), row(hash(1), "erp2", 1),
                                             row(hash(2), "master", 1), row(hash(2), "tempdb", 1), row(hash(2), std::nullopt, 1)};
  ScopedCapture capture;
  EXPECT_TRUE(pass.run(before, k1000).points.empty());
  const auto first = capture->find(Level::Info, kCollectorDbQueryStatsTarget, "query stats: first snapshot taken, deltas start with the next one");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->field_text("queries"), "3");
  std::vector<QueryStatsRow> after = before;
  for (auto& r : after) r.execution_count += 1;
  const auto outcome = pass.run(after, k1000 + 306);
  ASSERT_EQ(outcome.points.size(), 3u);
  EXPECT_EQ(outcome.points[0].database, "Erp");
  EXPECT_EQ(outcome.points[0].exec_count, 2);
  EXPECT_EQ(outcome.points[1].database, "Erp2");
  EXPECT_EQ(outcome.points[2].database, "прочие");
  EXPECT_EQ(outcome.points[2].exec_count, 3);
  // Points carry the bucket of the earlier snapshot: 1'700'000'000 less 200. The second snapshot,
  // at +306, would fall into 1'700'000'100.
  for (const auto& p : outcome.points) EXPECT_EQ(p.ts, 1'699'999'800);
  const auto delta = capture->find(Level::Debug, kCollectorDbQueryStatsTarget, "query stats delta");
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->field_text("interval_s"), "306");
}

TEST(CollectorDbQueryStats, DiffSortsKeysIntoGrownResetFreshAndUnchanged) {
  using query_stats::TotalsMap;
  const TotalsMap previous = {{{"a", "x"}, {5, 50, 60, 7}}, {{"b", "x"}, {5, 50, 60, 7}}, {{"c", "x"}, {5, 50, 60, 7}},
                              {{"gone", "x"}, {1, 1, 1, 1}}};
  const TotalsMap current = {{{"a", "x"}, {6, 55, 60, 9}}, {{"b", "x"}, {6, 40, 60, 7}}, {{"c", "x"}, {5, 50, 60, 7}},
                             {{"new", "x"}, {1, 1, 1, 1}}};
  // "b" ran once more, but its second counter fell from 50 to 40; one falling counter is enough
  // for a reset, so no negative delta comes out. "gone" exists only in previous and shows up in
  // none of the checked results.
  const auto out = query_stats::diff(previous, current);
  ASSERT_EQ(out.grown.size(), 1u);
  EXPECT_EQ(out.grown[0], (query_stats::QueryDelta{"a", "x", 1, 5, 0, 2}));
  EXPECT_EQ(out.reset, (std::vector<query_stats::QueryKey>{{"b", "x"}}));
  EXPECT_EQ(out.fresh, 1u);
}

TEST(CollectorDbQueryStats, TextsAreAskedOnceForAtMostFiftyNewHashes) {
  CollectorDbQueryStatsPass pass;
  // hash(0) grows like the rest but is already known, so the 50 places go to hashes 1 to 50 and
  // its own point carries no text.
  pass.state.known_hashes = {hash(0)};
  std::vector<QueryStatsRow> rows;
  for (int i = 0; i < 61; ++i) rows.push_back(row(hash(i), "erp", 1));
  pass.run(rows, k1000);
  for (auto& r : rows) r.execution_count = 2;
  // Two rows for one hash: the last one wins.
  pass.script->texts.push_back(std::vector<QueryTextRow>{{hash(1), "first"}, {hash(1), "later"}, {hash(2), "two"}});
  const auto outcome = pass.run(rows, k1000 + 300);
  ASSERT_EQ(pass.script->texts_asked.size(), 1u);
  const auto& asked = pass.script->texts_asked[0];
  ASSERT_EQ(asked.size(), 50u);
  EXPECT_EQ(asked.front(), hash(1));
  EXPECT_EQ(asked.back(), hash(50));
  ASSERT_EQ(outcome.points.size(), 61u);
  EXPECT_EQ(outcome.points[0].text, std::nullopt);
  EXPECT_EQ(outcome.points[1].text, "later");
  EXPECT_EQ(outcome.points[2].text, "two");
  // A hash becomes known only once its text has arrived, not when it is asked for.
  EXPECT_TRUE(pass.state.known_hashes.contains(hash(2)));
  EXPECT_FALSE(pass.state.known_hashes.contains(hash(3)));
  // The hashes that got no text are asked again at their next growth.
  for (auto& r : rows) r.execution_count = 3;
  pass.run(rows, k1000 + 600);
  ASSERT_EQ(pass.script->texts_asked.size(), 2u);
  EXPECT_EQ(pass.script->texts_asked[1].front(), hash(3));
}

// A failed text read costs only the texts: the delta is already computed, so the point survives
// while the caller is told to drop the connection.
TEST(CollectorDbQueryStats, FailedTextReadKeepsThePointsAndDropsTheConnection) {
  CollectorDbQueryStatsPass pass;
  pass.run({row(hash(7), "erp", 1)}, k1000);
  pass.script->texts.push_back(std::unexpected(DbError::timeout(5000)));
  ScopedCapture capture;
  const auto outcome = pass.run({row(hash(7), "erp", 2)}, k1000 + 300);
  EXPECT_TRUE(outcome.drop_connection);
  ASSERT_EQ(outcome.points.size(), 1u);
  EXPECT_EQ(outcome.points[0].text, std::nullopt);
  const auto warn = capture->find(Level::Warn, kCollectorDbQueryStatsTarget, "query texts not read; points are written without them");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->field_text("asked"), "1");
  EXPECT_EQ(warn->field_text("error"), "db did not answer within 5000 ms");
}

TEST(CollectorDbQueryStats, SixFailuresInARowDisableAndASuccessRestoresOnce) {
  CollectorDbQueryStatsPass pass;
  for (int i = 0; i < 2; ++i) pass.script->query_snapshots.push_back(std::unexpected(DbError::query("gone")));
  ScopedCapture capture;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(query_stats::collect(pass.state, pass.poller, k1000).drop_connection);
  // An empty snapshot is still a success. It ends the run of two failures, and the next pass must
  // not report the recovery again.
  pass.run({}, k1000);
  pass.run({}, k1000 + 300);
  const auto restored = std::ranges::count_if(capture->events(), [](const auto& e) { return e.message == "query stats restored"; });
  EXPECT_EQ(restored, 1);

  for (int i = 0; i < 6; ++i) pass.script->query_snapshots.push_back(std::unexpected(DbError::query("gone")));
  capture->clear();
  for (int i = 0; i < 6; ++i) query_stats::collect(pass.state, pass.poller, k1000);
  const auto events = capture->with_target(kCollectorDbQueryStatsTarget);
  // Six failures log one event each, the first as a warning and the sixth at debug level, and the
  // sixth adds the disabling message. The two earlier failures do not count, or disabling would
  // have come at the fourth.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[5].level, Level::Debug);
  EXPECT_EQ(events[6].message, "query stats disabled until restart: the snapshot query keeps failing");
  capture->clear();
  const int calls = pass.script->query_snapshot_calls;
  // Once disabled, a pass returns before it reaches the poller, so the call counter stands still.
  const auto outcome = query_stats::collect(pass.state, pass.poller, k1000);
  EXPECT_FALSE(outcome.drop_connection);
  EXPECT_EQ(pass.script->query_snapshot_calls, calls);
  EXPECT_TRUE(capture->events().empty());
}

TEST(CollectorDbQueryStats, NoStatisticsMeansNothingAtAll) {
  CollectorDbQueryStatsPass pass;
  ScopedCapture capture;
  const auto outcome = query_stats::collect(pass.state, pass.poller, k1000);
  EXPECT_TRUE(outcome.points.empty());
  EXPECT_FALSE(outcome.drop_connection);
  EXPECT_FALSE(pass.state.previous);
  EXPECT_TRUE(capture->events().empty());
}

// Plain integer division would put -1 into bucket 0; rounding down gives -300.
TEST(CollectorDbQueryStats, BucketRoundsTowardNegativeInfinity) {
  CollectorDbQueryStatsPass pass;
  pass.run({row(hash(1), "erp", 1)}, -1);
  const auto outcome = pass.run({row(hash(1), "erp", 2)}, 299);
  ASSERT_EQ(outcome.points.size(), 1u);
  EXPECT_EQ(outcome.points[0].ts, -300);
}

}  // namespace
}  // namespace qel_exec_history::collector::db
