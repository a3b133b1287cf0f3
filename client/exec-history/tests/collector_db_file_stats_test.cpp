/*
 * Feeds the file statistics collector one scripted snapshot at a time and checks the series
 * points, the kept state and the log. The collector turns growing counters into points by
 * comparing a snapshot with the previous one in FileStatsState, so most tests run a first pass
 * merely to set that base. Rows are summed per database on the way, and only databases with a
 * label get series of their own. Failures are counted in the same state, across passes, until the
 * collector switches itself off.
 */
#include <gtest/gtest.h>

#include "collector_db_fakes.hpp"
#include "qel_exec_history/collector/db/file_stats.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::collector::db {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using testing::FakePoller;
using testing::Script;

constexpr std::string_view kTarget = "qel::collector::db::file_stats";
constexpr std::int64_t kMiB = 1'048'576;

// One collector with its connection and state kept between passes. Members are initialised in the
// order of declaration, so script has to stay above poller, which is built from it.
struct Pass {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  FakePoller poller{script};
  // The label key is lower case and matching ignores case, so rows named ERP and erp both end up
  // under Erp.
  FileStatsState state{.previous = {}, .labels = BaseLabels{{{"erp", "Erp"}}, true}, .failures = 0, .warned = false,
                       .disabled = false};

  FileStatsOutcome run(std::vector<FileStatsRow> rows, bool sizes_due) {
    script->file_snapshots.push_back(FileStatsSnapshot(std::move(rows)));
    return file_stats::collect(state, poller, sizes_due);
  }
};

// Files 1 and 3 of ERP add up to 6 MiB of data, and file 2 gives the 3 MiB of log. Reads and
// writes are summed over all three, 11 and 22. A first pass has nothing to compare with, so it
// writes no sizes either, even when they are due.
TEST(CollectorDbFileStats, FilesAddUpAndOnlyFileTwoIsTheLog) {
  Pass pass;
  const auto outcome = pass.run({{"ERP", 1, 10, 20, 5 * kMiB}, {"ERP", 2, 1, 2, 3 * kMiB}, {"ERP", 3, 0, 0, kMiB},
                                 {"master", 1, 7, 7, kMiB}},
                                true);
  EXPECT_TRUE(outcome.points.empty());
  EXPECT_FALSE(outcome.sizes_written);
  ASSERT_TRUE(pass.state.previous);
  EXPECT_EQ(pass.state.previous->at("ERP"), (BaseIo{11, 22, 6 * kMiB, 3 * kMiB}));
}

TEST(CollectorDbFileStats, GrowthGivesTotalsAndLabelledBasesInMebibytes) {
  Pass pass;
  pass.run({{"ERP", 1, 0, 0, 2 * kMiB}, {"master", 1, 0, 0, 0}, {"idle", 1, 5, 5, 0}}, false);
  ScopedCapture capture;
  const auto outcome =
      pass.run({{"ERP", 1, 2 * kMiB, kMiB - 1, 2 * kMiB}, {"ERP", 2, 0, 0, kMiB}, {"master", 1, kMiB, 0, 0}, {"idle", 1, 5, 5, 0}},
               true);
  // The totals include master, so reads are 2 + 1 = 3 MiB, but master has no label and gets no
  // series. One byte short of a MiB shows that the values are not rounded.
  const SeriesPoints expected = {{"db.io.read_bytes", 3.0},
                                 {"db.io.write_bytes", 0.99999904632568359375},
                                 {"db.base.Erp.read_bytes", 2.0},
                                 {"db.base.Erp.write_bytes", 0.99999904632568359375},
                                 {"db.base.Erp.data_bytes", 2.0},
                                 {"db.base.Erp.log_bytes", 1.0}};
  EXPECT_EQ(outcome.points, expected);
  EXPECT_TRUE(outcome.sizes_written);
  EXPECT_FALSE(outcome.drop_connection);
  const auto delta = capture->find(Level::Debug, kTarget, "file stats delta");
  ASSERT_TRUE(delta);
  // The count matches the three bases present in both snapshots, including idle, whose counters
  // did not move.
  EXPECT_EQ(delta->field_text("grown"), "3");
}

TEST(CollectorDbFileStats, ResetAndFreshBasesGiveNoIoPoints) {
  Pass pass;
  pass.run({{"erp", 1, 100, 100, 0}}, false);
  ScopedCapture capture;
  // Reads fall from 100 to 50 while writes rise to 150. One lower counter discards the I/O of the
  // whole base for this pass, and new has no earlier snapshot. The sizes are no differences, so
  // they are still written.
  const auto reset = pass.run({{"erp", 1, 50, 150, kMiB}, {"new", 1, 1, 1, 0}}, true);
  EXPECT_EQ(reset.points, (SeriesPoints{{"db.base.Erp.data_bytes", 1.0}, {"db.base.Erp.log_bytes", 0.0}}));
  const auto info = capture->find(Level::Info, kTarget, "file stats: counters dropped for some bases; those start over");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->field_text("reset"), "1");
  // The lower counters are the base of the next pass.
  const auto next = pass.run({{"erp", 1, 60, 150, kMiB}}, false);
  EXPECT_EQ(next.points[0].first, "db.io.read_bytes");
  // 60 - 50 bytes: the difference is taken from the snapshot that showed the reset, not from the
  // one before it.
  EXPECT_DOUBLE_EQ(next.points[0].second, 10.0 / kMiB);
}

// Six failures give seven events: one warning, five debug lines, and the notice that comes with
// the sixth. The last good snapshot stays in the state throughout.
TEST(CollectorDbFileStats, FailuresKeepTheSnapshotWarnOnceAndDisableAtSix) {
  Pass pass;
  pass.run({{"erp", 1, 0, 0, 0}}, false);
  for (int i = 0; i < 6; ++i) pass.script->file_snapshots.push_back(std::unexpected(DbError::query("broken pipe")));
  ScopedCapture capture;
  for (int i = 0; i < 6; ++i) {
    const auto outcome = file_stats::collect(pass.state, pass.poller, true);
    EXPECT_TRUE(outcome.drop_connection);
    EXPECT_FALSE(outcome.sizes_written);
  }
  const auto events = capture->with_target(kTarget);
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].field_text("error"), "db query failed: broken pipe");
  EXPECT_EQ(events[5].level, Level::Debug);
  EXPECT_EQ(events[6].message, "file stats disabled until restart: the snapshot query keeps failing");
  EXPECT_TRUE(pass.state.previous);
  const int calls = pass.script->file_snapshot_calls;
  capture->clear();
  // Once disabled, a pass sends no query, logs nothing and leaves the connection alone, so other
  // users of it are not disturbed.
  EXPECT_FALSE(file_stats::collect(pass.state, pass.poller, true).drop_connection);
  EXPECT_EQ(pass.script->file_snapshot_calls, calls);
  EXPECT_TRUE(capture->events().empty());
}

// The restored message belongs to the first success after a failure that was warned about; the
// second success stays silent.
TEST(CollectorDbFileStats, SuccessAfterAWarnedFailureRestoresOnce) {
  Pass pass;
  pass.script->file_snapshots.push_back(std::unexpected(DbError::timeout(5000)));
  ScopedCapture capture;
  file_stats::collect(pass.state, pass.poller, false);
  pass.run({}, false);
  pass.run({}, false);
  const auto restored = std::ranges::count_if(capture->events(), [](const auto& e) { return e.message == "file stats restored"; });
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(pass.state.failures, 0u);
}

}  // namespace
}  // namespace qel_exec_history::collector::db
