/*
 * Drives the polling ticks with a scripted connector and hand-picked times, so reconnect waits can
 * be checked to the millisecond without a server. A tick connects if needed, polls and turns the
 * output into counts; a failure drops the connection and sets the earliest time of the next
 * attempt in the shared state. The statistics ticks use the same state and connection. The
 * remaining tests check the pure steps: counts, series points, name matching and error texts.
 */
#include <gtest/gtest.h>

#include "collector_db_fakes.hpp"
#include "qel_exec_history/collector/db/tick.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_exec_history::collector::db {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using testing::FakeConnector;
using testing::Script;

constexpr std::string_view kCollectorDbPollerTarget = "qel::collector::db";

// The state's initializer uses the script and the clock, so they must be declared before it. The
// test keeps its own share of the script to queue answers and read the call counters after the
// connector has moved into the state.
struct Poll {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  DbPollState state = DbPollState::with(std::make_unique<FakeConnector>(script), clock);
};

// Only the cumulative lock totals vary. The session groups are fixed at 2 sessions with 1 blocked,
// so differences between polls come from the totals alone.
DbPollOutput sqlserver_output(double lock_count, double lock_ms) {
  DbPollOutput out;
  out.cumulative_waits = WaitTotals{{lock_count, 0, 0, 0}, {lock_ms, 0, 0, 0}};
  out.by_category = {CategoryGroup{2, 30, 1, WaitCategory::lock}};
  out.by_database = {DbBaseGroup{"ERP", 2, 1}};
  return out;
}

TEST(CollectorDbPoller, ConnectFailuresWarnOnceThenBackOffUpToAMinute) {
  Poll poll;
  for (int i = 0; i < 8; ++i) poll.script->connects.push_back(std::unexpected(DbError::connect("refused")));
  ScopedCapture capture;
  std::uint64_t now = 0;
  std::vector<std::string> waits;
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(db_tick(poll.state, now));
    // Jumps straight to the moment the next attempt is allowed, so each tick really connects and
    // none is skipped.
    now = poll.state.retry_at_ms;
  }
  const auto events = capture->with_target(kCollectorDbPollerTarget);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].field_text("error"), "db connect failed: refused");
  for (const auto& e : events) {
    EXPECT_EQ(e.message, "db connect failed");
    waits.push_back(*e.field_text("retry_in_ms"));
  }
  EXPECT_EQ(events[1].level, Level::Debug);
  // The wait doubles from one second; after 32000 it would be 64000, so the cap of 60000 takes
  // over and stays.
  EXPECT_EQ(waits, (std::vector<std::string>{"1000", "2000", "4000", "8000", "16000", "32000", "60000", "60000"}));
}

TEST(CollectorDbPoller, WaitingTickDoesNotConnect) {
  Poll poll;
  poll.script->connects.push_back(std::unexpected(DbError::timeout(5000)));
  EXPECT_FALSE(db_tick(poll.state, 10'000));
  ScopedCapture capture;
  // The failure at 10000 set a wait of 1000 ms, so this tick is one millisecond early and the
  // connect count stays at 1.
  EXPECT_FALSE(db_tick(poll.state, 10'999));
  EXPECT_EQ(poll.script->connect_calls, 1);
  EXPECT_TRUE(capture->contains(Level::Debug, kCollectorDbPollerTarget, "db tick skipped: waiting before reconnect"));
}

// The script holds one good poll and one failure; the fake then answers well by itself. The tick
// at 120000 reconnects and reports the recovery, and the one at 180000 must not report it again.
TEST(CollectorDbPoller, GoodPollAfterFailureRestoresOnceAndResetsTheWait) {
  Poll poll;
  poll.script->polls.push_back(DbPollOutput{});
  poll.script->polls.push_back(std::unexpected(DbError::query("connection closed by server")));
  ScopedCapture capture;
  ASSERT_TRUE(db_tick(poll.state, 0));
  ASSERT_FALSE(db_tick(poll.state, 60'000));
  // The failing tick itself closes the connection; it does not wait for the next attempt.
  EXPECT_EQ(poll.script->open_connections, 0);
  ASSERT_TRUE(db_tick(poll.state, 120'000));
  ASSERT_TRUE(db_tick(poll.state, 180'000));
  EXPECT_EQ(poll.state.backoff, std::chrono::seconds(1));
  EXPECT_EQ(poll.state.retry_at_ms, 0u);
  const auto restored = std::ranges::count_if(capture->events(), [](const auto& e) { return e.message == "db polling restored"; });
  EXPECT_EQ(restored, 1);
  const auto failure = capture->find(Level::Warn, kCollectorDbPollerTarget, "db poll failed; connection dropped");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->field_text("retry_in_ms"), "1000");
  // A new streak begins with a warning again.
  poll.script->polls.push_back(std::unexpected(DbError::timeout(5000)));
  capture->clear();
  EXPECT_FALSE(db_tick(poll.state, 240'000));
  EXPECT_TRUE(capture->contains(Level::Warn, kCollectorDbPollerTarget, "db poll failed; connection dropped"));
}

// Cumulative totals need an earlier poll to compare with, so the first gives sessions but no
// waits. The second gives 15-10 = 5 waits and 160-100 = 60 ms. In the third the totals fall to 3,
// which means the counters were reset: no waits are given, but 3 becomes the new base, so the
// fourth gives 4-3 = 1.
TEST(CollectorDbPoller, SqlServerWaitsAreDeltasFromTheSecondPollAndSkipAReset) {
  Poll poll;
  poll.script->polls = {sqlserver_output(10, 100), sqlserver_output(15, 160), sqlserver_output(3, 20), sqlserver_output(4, 25)};
  const auto first = db_tick(poll.state, 0);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->waits);
  EXPECT_EQ(first->sessions, 2);
  const auto second = db_tick(poll.state, 60'000);
  ASSERT_TRUE(second && second->waits);
  EXPECT_EQ(second->waits->count[0], 5);
  EXPECT_EQ(second->waits->ms[0], 60);
  const auto restarted = db_tick(poll.state, 120'000);
  ASSERT_TRUE(restarted);
  EXPECT_FALSE(restarted->waits);
  const auto after = db_tick(poll.state, 180'000);
  ASSERT_TRUE(after && after->waits);
  EXPECT_EQ(after->waits->count[0], 1);
}

// A failed statistics query closes the shared connection and delays the reconnect by a second,
// from 450000 to 451000, but does not mark polling as failing. That is why the later reconnect
// logs no recovery.
TEST(CollectorDbPoller, StatisticsDropLeavesTheFailureStreakAlone) {
  Poll poll;
  poll.script->query_snapshots.push_back(std::unexpected(DbError::query("deadlock victim")));
  QueryStatsState queries;
  FileStatsState files;
  ASSERT_TRUE(db_tick(poll.state, 0));
  ScopedCapture capture;
  EXPECT_TRUE(query_stats_tick(poll.state, queries, 1'700'000'000, 450'000).empty());
  EXPECT_TRUE(capture->contains(Level::Warn, kCollectorDbPollerTarget, "query stats query failed; connection dropped"));
  // The file statistics tick does not connect by itself; without a connection it returns nothing
  // and leaves the snapshot uncalled.
  const auto outcome = file_stats_tick(poll.state, files, 450'000, true);
  EXPECT_TRUE(outcome.points.empty());
  EXPECT_FALSE(outcome.sizes_written);
  EXPECT_TRUE(capture->contains(Level::Debug, kCollectorDbPollerTarget, "file stats tick skipped: no connection"));
  EXPECT_EQ(poll.script->file_snapshot_calls, 0);
  EXPECT_FALSE(poll.state.failing);
  EXPECT_EQ(poll.state.retry_at_ms, 451'000u);
  EXPECT_FALSE(db_tick(poll.state, 450'500));
  ASSERT_TRUE(db_tick(poll.state, 451'000));
  EXPECT_FALSE(capture->contains(Level::Info, kCollectorDbPollerTarget, "db polling restored"));
  // One connect for the first tick and one at 451000; the tick at 450500 was still waiting.
  EXPECT_EQ(poll.script->connect_calls, 2);
}

// Without cumulative totals the waits come straight from the session groups, and the previous
// totals passed in play no part. The arrays are ordered lock, io, cpu, other, so 2 lock and 3 cpu
// sessions become {2, 0, 3, 0}.
TEST(CollectorDbPoller, PostgreSqlWaitsAreTheSessionsOfTheMoment) {
  DbPollOutput out;
  out.by_category = {CategoryGroup{3, 120, 0, WaitCategory::cpu}, CategoryGroup{2, 900, 2, WaitCategory::lock}};
  const DbCounts counts = compute_counts(out, WaitTotals{});
  EXPECT_EQ(counts.sessions, 5);
  EXPECT_EQ(counts.blocked, 2);
  ASSERT_TRUE(counts.waits);
  EXPECT_EQ(counts.waits->count, (std::array<double, 4>{2, 0, 3, 0}));
  EXPECT_EQ(counts.waits->ms, (std::array<double, 4>{900, 0, 120, 0}));
  // An empty output gives waits of zero, not missing waits, so the series keeps its points while
  // the server is idle.
  EXPECT_EQ(compute_counts(DbPollOutput{}, std::nullopt).waits, WaitTotals{});
}

// Each labelled base gets its two points even when no session uses it, with zeros. The label, not
// the database name, goes into the series name. With exact case "ERP" does not match "erp", so Erp
// falls to 0 and the unmatched group adds no series of its own.
TEST(CollectorDbPoller, PointsCoverEveryInfobaseAndMatchNamesAsTheDbmsDoes) {
  DbCounts counts{.sessions = 4, .blocked = 1, .waits = WaitTotals{{1, 2, 3, 4}, {10, 20, 30, 40}},
                  .by_database = {DbBaseGroup{"ERP", 3, 1}}};
  struct Case {
    bool ignore_case;
    double erp_active;
  };
  for (const Case c : {Case{true, 3}, Case{false, 0}}) {
    const BaseLabels labels{.labels = {{"erp", "Erp"}, {"idle", "Idle"}}, .ignore_case = c.ignore_case};
    const SeriesPoints expected = {
        {"db.sessions", 4},          {"db.sessions.blocked", 1},   {"db.wait.lock.count", 1},
        {"db.wait.lock.ms", 10},     {"db.wait.io.count", 2},      {"db.wait.io.ms", 20},
        {"db.wait.cpu.count", 3},    {"db.wait.cpu.ms", 30},       {"db.wait.other.count", 4},
        {"db.wait.other.ms", 40},    {"db.base.Erp.active", c.erp_active}, {"db.base.Erp.blocked", c.ignore_case ? 1.0 : 0.0},
        {"db.base.Idle.active", 0},  {"db.base.Idle.blocked", 0}};
    EXPECT_EQ(counts.to_points(labels), expected) << c.ignore_case;
  }
  counts.waits.reset();
  // Missing waits leave out their eight points entirely; only the two session points remain.
  EXPECT_EQ(counts.to_points(BaseLabels{}).size(), 2u);
}

// Lower-casing has to cover letters beyond ASCII, as the Cyrillic pair shows, and the whole name
// must match, not just its beginning.
TEST(CollectorDbPoller, NamesMatchByFullLowerCaseOnlyWhenAsked) {
  EXPECT_TRUE(names_match("ERP", "erp", true));
  EXPECT_FALSE(names_match("ERP", "erp", false));
  EXPECT_TRUE(names_match("БУХ", "бух", true));
  EXPECT_FALSE(names_match("erp", "erp2", true));
  const BaseLabels labels{.labels = {{"Buh", "B"}}, .ignore_case = true};
  EXPECT_EQ(labels.label_of("BUH"), "B");
  EXPECT_EQ(labels.label_of("zup"), std::nullopt);
}

TEST(CollectorDbPoller, ErrorTextsAndLimits) {
  EXPECT_EQ(DbError::connect("x").display(), "db connect failed: x");
  EXPECT_EQ(DbError::query("x").display(), "db query failed: x");
  EXPECT_EQ(DbError::timeout(5000).display(), "db did not answer within 5000 ms");
  EXPECT_EQ(DbError::runtime("x").display(), "db runtime could not be created: x");
  using std::chrono::nanoseconds;
  EXPECT_EQ(timeout_ms(std::chrono::seconds(5)), 5000u);
  EXPECT_EQ(timeout_ms(std::chrono::milliseconds(1500)), 1500u);
  // A part of a millisecond is cut off, not rounded: 2000.9 ms gives 2000.
  EXPECT_EQ(timeout_ms(nanoseconds(2'000'900'000)), 2000u);
}

// Whole numbers keep their ".0", a present optional is wrapped in Some(...) and names are quoted,
// so the text must match character by character.
TEST(CollectorDbPoller, CountsDebugFormNamesEveryField) {
  const DbCounts counts{.sessions = 2, .blocked = 0.5, .waits = WaitTotals{{1, 0, 0, 0}, {0, 0, 2.5, 0}},
                        .by_database = {DbBaseGroup{"erp", 2, 0}}};
  EXPECT_EQ(counts.debug(),
            "DbCounts { sessions: 2.0, blocked: 0.5, waits: Some(WaitTotals { count: [1.0, 0.0, 0.0, 0.0], ms: [0.0, 0.0, "
            "2.5, 0.0] }), by_database: [DbBaseGroup { name: \"erp\", sessions: 2.0, blocked: 0.0 }] }");
}

}  // namespace
}  // namespace qel_exec_history::collector::db
