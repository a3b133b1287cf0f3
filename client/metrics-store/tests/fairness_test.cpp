/*
 * Tests how writers on one store file take turns: a waiting writer puts a marker file beside the
 * store, and a commit that finds it removes it and gives way. Two stores opened on the same path
 * play the two writers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "qel_metrics_store/fairness.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/clock.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::fairness {
namespace {

class FairnessTest : public testing::StoreTest {
 protected:
  // Takes the write lock directly through SQLite, so the test decides how long it is held.
  static bool sql_begin(MetricsStore& store) {
    return sqlite3_exec(store.connection(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  static bool sql_commit(MetricsStore& store) {
    const bool done = sqlite3_exec(store.connection(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // A raw COMMIT does not go through the store, so the step that gives way has to be called by
    // hand.
    store.yield_after_commit();
    return done;
  }
  std::filesystem::path marker() const { return marker_path_for(store_path()); }
};

TEST_F(FairnessTest, MarkerSitsBesideTheCanonicalStorePath) {
  auto store = open();
  EXPECT_EQ(marker().filename(), "metrics.sqlite.writer-waiting");
  EXPECT_EQ(store.fairness().marker_path, marker());
  {
    auto second = open();
    // The count follows open stores on this path and drops again when second leaves its scope.
    EXPECT_EQ(open_count(marker()), 2U);
  }
  EXPECT_EQ(open_count(marker()), 1U);
}

TEST_F(FairnessTest, CommitConsumesAWaitingMarkerOnce) {
  auto store = open();
  // create_marker reports an error, so false means success.
  ASSERT_FALSE(create_marker(marker()));
  ASSERT_FALSE(create_marker(marker()));  // an existing marker is no error
  ASSERT_TRUE(store.meta_set("k", "1"));
  EXPECT_FALSE(std::filesystem::exists(marker()));
  ASSERT_TRUE(store.meta_set("k", "2"));
  // False shows that the second commit left no marker behind.
  EXPECT_FALSE(consume_marker(marker()));
}

TEST_F(FairnessTest, WaitingWriterAnnouncesItselfAndGetsTheLockBetweenCommits) {
  auto clock = qel_platform::system_clock();
  auto writer = MetricsStore::open(store_path(), {}, clock);
  auto waiter = MetricsStore::open(store_path(), {}, clock);
  ASSERT_TRUE(writer && waiter);
  const auto id = ensure_series(*writer, "s", "n", "t").value();
  // The writer holds the lock until the waiter's marker appears, then commits.
  ASSERT_TRUE(sql_begin(*writer));
  // This write can't get the lock while the main thread holds it, so it has to announce itself;
  // the loop below waits for that marker.
  std::thread second([&] {
    const Point point{id, 2, 2};
    EXPECT_TRUE(write_points(*waiter, std::span(&point, 1), 2));
  });
  while (!std::filesystem::exists(marker())) std::this_thread::yield();
  ASSERT_TRUE(sql_commit(*writer));
  // Joining first makes sure the point is committed before it is counted.
  second.join();
  EXPECT_EQ(scalar(*writer, "SELECT count(*) FROM points_raw"), "1");
}

}  // namespace
}  // namespace qel_metrics_store::fairness
