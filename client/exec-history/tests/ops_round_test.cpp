/*
 * Drives whole operations history rounds against a scripted source and then reads what each round
 * left behind: meta keys in the store, fields of the runner, the requests the source recorded, and
 * log events. One round first runs an index job, and only if that leaves usable hours does it ask
 * for them, write them and move the bookmark. The runner and its store live for a whole test, so a
 * later round starts from the state of the earlier one, and the time passed to it decides which
 * hours are due.
 */
#include <gtest/gtest.h>

#include "ops_fixture.hpp"

namespace qel_exec_history::testing {
namespace {

using ops::Json;
using K = ops::SourceError::Kind;
// Half an hour past the hour, so the round must tell the finished hours from the one still
// running. Bookmarks and coverage are expected at kHourNow, the start of that running hour.
constexpr std::int64_t kNow = 1'704'067'200 + 1800;  // 2024-01-01 00:30 UTC
constexpr std::int64_t kHourNow = 1'704'067'200;

class OpsRound : public OpsTest {
 protected:
  OpsRound() {
    // Heavy work is allowed by default; a test that needs the light path replaces the window
    // before its first round.
    config_.heavy_window = ops::Always{};
    // The hour asked for is ignored, so each hour gives the same single call, and totals can be
    // checked by counting hours.
    source_->hour = [](std::int64_t) {
      return std::expected<Json, ops::SourceError>(answer("erp", {operation("Документ.Записать", "object_write", {call(5, "ivan")})}));
    };
  }
  ops::RoundTotals round(std::int64_t now = kNow) { return run_sync(ops::round(runner(), now)); }
};

TEST_F(OpsRound, FirstHeavyRoundIndexesThenCatchesUpAndBackfills) {
  const auto totals = round();
  ASSERT_EQ(source_->jobs.size(), 1u);
  EXPECT_TRUE(source_->jobs[0].heavy_allowed);
  // The heavy job reaches back 30 days plus 4 more hours from the start of the current hour.
  EXPECT_EQ(source_->jobs[0].from, kHourNow - 30 * 86'400 - 4 * 3600);
  EXPECT_EQ(meta("techlog.index.status"), "ok");
  EXPECT_EQ(meta("techlog.index.covered_until"), std::to_string(kHourNow));
  EXPECT_EQ(meta("ops.history.bookmark"), std::to_string(kHourNow));
  // One catch-up hour plus six backfilled ones make seven, so the cursor stands seven hours before
  // kHourNow and the totals below begin with 7.
  EXPECT_EQ(meta("ops.history.backfill_cursor"), std::to_string(kHourNow - 7 * 3600));
  EXPECT_EQ(totals, (ops::RoundTotals{7, 7, 1}));  // raw calls only for the catch-up hour
  EXPECT_EQ(meta("ops.history.status"), "ok");
  EXPECT_FALSE(meta("techlog.index.round_since"));
  EXPECT_EQ(source_->releases, 1);
  const auto finished = logs_->find(qel_observability::Level::Info, "qel::ops_history", "ops history round finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->field_text("status"), "ok");
}

TEST_F(OpsRound, NotEnabledBacksOffUntilARetryRequest) {
  source_->job = [](const ops::JobRequest&) {
    return ops::JobResult{std::unexpected(ops::SourceError{K::NotEnabled, "нет индекса"}), {}};
  };
  round();
  EXPECT_EQ(meta("techlog.index.status"), "not_enabled");
  EXPECT_EQ(meta("techlog.index.error"), "нет индекса");
  // The first failure sets a pause of 3600 seconds. The round 60 seconds later falls inside it and
  // must not start a second job.
  EXPECT_EQ(runner().next_retry, kNow + 3600);
  round(kNow + 60);
  EXPECT_EQ(source_->jobs.size(), 1u);
  EXPECT_TRUE(logs_->contains(qel_observability::Level::Debug, "qel::ops_history", "ops history: retry paused"));
  // A stored request lifts the pause early, at 120 seconds instead of 3600, and is removed once
  // used, so it can't cause a retry again.
  set_meta("techlog.index.retry_requested", "123");
  round(kNow + 120);
  EXPECT_EQ(source_->jobs.size(), 2u);
  EXPECT_FALSE(meta("techlog.index.retry_requested"));
}

TEST_F(OpsRound, BusyIndexFileLeavesStatusAndSleepsShort) {
  source_->job = [](const ops::JobRequest&) {
    return ops::JobResult{std::unexpected(ops::SourceError{K::Busy, "held"}), {}};
  };
  round();
  // A held index file counts as being late, not as an error: no error text is stored, the runner
  // gets no status, and the next sleep is shortened.
  EXPECT_EQ(meta("techlog.index.status"), "behind");
  EXPECT_FALSE(meta("techlog.index.error"));
  EXPECT_FALSE(runner().status);
  EXPECT_TRUE(runner().short_sleep);
  EXPECT_FALSE(meta("ops.history.status"));
}

TEST_F(OpsRound, LightRoundWithOlderLogUnreadWaits) {
  config_.heavy_window = ops::Never{};
  round();
  EXPECT_FALSE(source_->jobs.at(0).heavy_allowed);
  // Without heavy work the job starts only 10800 seconds, or three hours, before the current hour.
  EXPECT_EQ(source_->jobs[0].from, kHourNow - 10'800);
  EXPECT_EQ(meta("techlog.index.status"), "behind");
  EXPECT_EQ(runner().status, ops::RoundStatus::Indexing);
  // No hour may be requested while older log is unread, because an unindexed hour would look like
  // an empty one.
  EXPECT_TRUE(source_->hours_asked.empty());
  EXPECT_TRUE(logs_->contains(qel_observability::Level::Warn, "qel::ops_history",
                              "ops history: heavy work is off; tech log hours before the fresh ones are left out of the "
                              "index for good, operations and tech log history read them as empty"));
}

TEST_F(OpsRound, IncompleteJobIsCountedBehind) {
  source_->job = [](const ops::JobRequest&) {
    return ops::JobResult{ops::IndexJobOutcome{.read_stats = {.append_stop = ops::AppendStop::RoundCap}}, {}};
  };
  // Rounds an hour apart, each cut short by its cap, so the count of rounds behind grows from 0 to
  // 3 and the warning appears.
  for (int i = 0; i < 3; ++i) round(kNow + i * 3600);
  EXPECT_EQ(runner().behind_rounds, 3u);
  EXPECT_TRUE(logs_->contains(qel_observability::Level::Warn, "qel::ops_history",
                              "ops history: tech log index has been behind for several rounds in a row; operations still wait"));
}

TEST_F(OpsRound, EmptyRecentHoursWaitInMemoryAndAFailedCallStopsTheRound) {
  // Four finished hours are due, and the backfill is marked as done so that it adds none to the
  // count.
  set_meta("ops.history.bookmark", std::to_string(kHourNow - 4 * 3600));
  set_meta("ops.history.backfill_done", "1");
  source_->hour = [](std::int64_t hour) -> std::expected<Json, ops::SourceError> {
    // Only the newest of the four hours has data. The three empty ones before it are settled by
    // it, so the bookmark can pass them all.
    if (hour == kHourNow - 3600) return answer("erp", {operation("x", "query", {call(1)})});
    return answer("erp", {});
  };
  const auto totals = round();
  EXPECT_EQ(totals.hours, 4u);
  EXPECT_EQ(meta("ops.history.bookmark"), std::to_string(kHourNow));
  source_->hour = [](std::int64_t) {
    return std::expected<Json, ops::SourceError>(std::unexpected(ops::SourceError{K::Unavailable, "нет связи"}));
  };
  // One more hour is due now, but its read fails; the bookmark must stay put so that a later round
  // asks for the same hour again.
  round(kNow + 3600);
  EXPECT_EQ(runner().status, ops::RoundStatus::Unavailable);
  EXPECT_EQ(meta("ops.history.bookmark"), std::to_string(kHourNow));
  EXPECT_EQ(runner().failure_message, "технологический журнал недоступен: нет связи");
}

TEST_F(OpsRound, OwnLoadSeriesAreWritten) {
  round();
  for (const auto* key : {"collector.ops.cpu", "collector.techlog_index.cpu", "collector.techlog_index.paused"}) {
    // The call to value() throws on a store error, so a false result here means that the series is
    // missing, not that the lookup failed.
    EXPECT_TRUE(runner().store.find_series_id("os_counters", key).value()) << key;
  }
}

}  // namespace
}  // namespace qel_exec_history::testing
