/*
 * Checks how a queue of points behaves when its store refuses writes. Points go into the queue
 * with add, and write hands them group by group to a callback supplied by the fake store, which
 * counts its calls and records what it took. The tests then compare what is left in the queue with
 * what reached the store.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qel_exec_history/collector/db/query_stats_pending.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::collector::db::query_stats {
namespace {

using qel_metrics_store::MetricsStoreError;
using qel_metrics_store::QueryStatPoint;

// Hashes are the index in 16 hex digits, so a test can tell from a hash which point it was: index
// 200 gives 0x00000000000000C8.
std::vector<QueryStatPoint> portion(int from, int count) {
  std::vector<QueryStatPoint> out;
  for (int i = from; i < from + count; ++i) out.push_back(QueryStatPoint{.query_hash = fmt::format("0x{:016X}", i), .ts = 300});
  return out;
}

// A store that refuses its calls while `busy` and remembers what it took.
struct Store {
  bool busy = false;
  int refuse_after = -1;  // the call that is refused, counting from 0
  int calls = 0;
  std::vector<std::string> written;

  // The callback holds a pointer to this store, so the store must outlive it. Callbacks from
  // separate calls share one counter, which also counts refused calls.
  PendingPoints::Write writer() {
    return [this](std::span<const QueryStatPoint> points, std::int64_t) -> qel_metrics_store::StoreResult<std::uint64_t> {
      const int call = calls++;
      if (busy || call == refuse_after) return std::unexpected(MetricsStoreError::validation("database is locked"));
      for (const auto& p : points) written.push_back(p.query_hash);
      return points.size();
    };
  }
};

TEST(CollectorDbPendingPoints, RefusedPointsAreWrittenOnTheNextStepExactlyOnce) {
  Store store;
  PendingPoints pending;
  pending.add(portion(0, 40));
  store.refuse_after = 1;  // the first group lands, the second is refused
  qel_observability::testing::ScopedCapture capture;
  EXPECT_FALSE(pending.write(store.writer(), 0));
  // The first group took 16 of the 40 points, so 24 wait, among them the refused group.
  EXPECT_EQ(pending.size(), 24u);
  EXPECT_TRUE(capture->contains(qel_observability::Level::Warn, "qel::collector::db::query_stats",
                                "query stats points kept; written on the next step"));
  pending.add(portion(40, 5));
  const auto written = pending.write(store.writer(), 0);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 29u);
  EXPECT_EQ(pending.size(), 0u);
  std::vector<std::string> expected;
  for (const auto& p : portion(0, 45)) expected.push_back(p.query_hash);
  EXPECT_EQ(store.written, expected);
  // Two calls before the refusal was reported, then two more for the 29 points, as groups of 16
  // and 13.
  EXPECT_EQ(store.calls, 4);
}

TEST(CollectorDbPendingPoints, ABusyStoreKeepsOnlyTheNewestPointsUpToTheLimit) {
  Store store{.busy = true};
  PendingPoints pending;
  for (int i = 0; i < 5; ++i) {
    pending.add(portion(i * 200, 200));
    EXPECT_FALSE(pending.write(store.writer(), 0));
  }
  // 1000 points were added in five portions; the oldest 200 fall out, so the first one written
  // later is index 200.
  EXPECT_EQ(pending.size(), PendingPoints::kLimit);
  store.busy = false;
  ASSERT_TRUE(pending.write(store.writer(), 0));
  EXPECT_EQ(store.written.front(), fmt::format("0x{:016X}", 200));
  EXPECT_EQ(store.written.size(), PendingPoints::kLimit);
}

TEST(CollectorDbPendingPoints, NothingWaitingWritesNothing) {
  Store store;
  PendingPoints pending;
  // An empty queue is a success with zero points, not an error.
  EXPECT_EQ(pending.write(store.writer(), 0), 0u);
  EXPECT_EQ(store.calls, 0);
}

}  // namespace
}  // namespace qel_exec_history::collector::db::query_stats
