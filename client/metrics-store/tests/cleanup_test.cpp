/*
 * Tests batched deletion, the batch size that adapts to its speed, cancelling, and the steps that
 * shrink the file. Rows are generated in SQL with times counting up from 0, so a cut of n should
 * remove exactly n rows while there are that many.
 */
#include <gtest/gtest.h>

#include "qel_metrics_store/cleanup.hpp"
#include "qel_metrics_store/write.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

const StopPredicate kNever = [] { return false; };

// A steady clock that moves a fixed step at every reading, so each
// transaction seems to take that long.
class SteppingClock final : public qel_platform::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::time_point{}; }
  // Each reading moves the time forward, so two readings in a row are one step apart whatever the
  // real speed. The time is mutable because the clock interface makes this method const.
  std::chrono::steady_clock::time_point steady_now() const override { return at_ += step_; }
  std::chrono::milliseconds step_;
  mutable std::chrono::steady_clock::time_point at_{};
};

class CleanupTest : public testing::StoreTest {
 protected:
  // Row i gets both time i and value i, so the rows run from 0 to rows - 1. The insert bypasses
  // write_points and its watermarks.
  void fill(MetricsStore& store, int rows) {
    const auto id = ensure_series(store, "s", "n", "t").value();
    exec(store, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(rows) +
                    ") INSERT INTO points_raw SELECT " + std::to_string(id) + ", i, i FROM n");
  }
};

TEST_F(CleanupTest, DeletesOnlyRowsBelowTheCutInBatches) {
  auto store = open();
  fill(store, 2500);
  // The cut is exclusive: times 0 to 2099 go, and 2100 to 2499 stay, which is 400 rows. With
  // batches of 1000 this takes more than one batch.
  const auto deleted = cleanup::delete_batch(store, cleanup::delete_older_text("points_raw"), 2100, kNever);
  ASSERT_TRUE(deleted) << to_string(deleted.error());
  EXPECT_EQ(*deleted, 2100U);
  EXPECT_EQ(scalar(store, "SELECT min(ts) || '/' || count(*) FROM points_raw"), "2100/400");
  EXPECT_EQ(store.cleanup_batch(), 1000);
}

TEST_F(CleanupTest, SlowBatchesHalveAndFastOnesGrowBackToTheCeiling) {
  auto clock = std::make_shared<SteppingClock>(std::chrono::milliseconds(300));
  auto slow = MetricsStore::open(store_path(), {}, clock);
  ASSERT_TRUE(slow);
  fill(*slow, 1200);
  // One short batch of 600 rows that took 300 ms.
  ASSERT_EQ(cleanup::delete_batch(*slow, cleanup::delete_older_text("points_raw"), 600, kNever).value(), 600U);
  EXPECT_EQ(slow->cleanup_batch(), 500);
  // With a zero step every batch looks instant. A cut of 0 matches no row, so the ten passes only
  // let the batch size climb from 500 back to 1000, where it stops.
  clock->step_ = std::chrono::milliseconds(0);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(cleanup::delete_batch(*slow, cleanup::delete_older_text("points_raw"), 0, kNever));
  EXPECT_EQ(slow->cleanup_batch(), 1000);
}

TEST_F(CleanupTest, StopBeforeABatchCancels) {
  auto store = open();
  fill(store, 10);
  // The predicate asks for a stop from the start, so not even the first batch may delete.
  const auto deleted = cleanup::delete_batch(store, cleanup::delete_older_text("points_raw"), 100, [] { return true; });
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), MetricsStoreError::Kind::Cancelled);
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM points_raw"), "10");
}

TEST_F(CleanupTest, ReclaimCheckpointAndSize) {
  auto store = open();
  fill(store, 20000);
  // Deleted rows leave free pages inside the file, which gives reclaim_free_pages something to
  // return.
  exec(store, "DELETE FROM points_raw");
  const auto reclaimed = cleanup::reclaim_free_pages(store);
  ASSERT_TRUE(reclaimed);
  EXPECT_GT(*reclaimed, 0U);
  const auto report = cleanup::checkpoint(store).value();
  EXPECT_TRUE(report.complete());
  EXPECT_GT(report.log_frames, 0);
  EXPECT_EQ(cleanup::file_size(store).value(),
            cleanup::pragma_value(store, "page_count").value() * cleanup::pragma_value(store, "page_size").value());
}

}  // namespace
}  // namespace qel_metrics_store
