/*
 * Checks which store errors count as busy and what the retry helpers log, by building the errors
 * by hand and capturing the events, with no database involved.
 */
#include <gtest/gtest.h>

#include "qel_metrics_store/busy.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_metrics_store::busy {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

TEST(Busy, BusyAndLockedFailuresAreFoundThroughTheChain) {
  EXPECT_TRUE(is_busy(MetricsStoreError::sqlite({5, 5, "database is locked"})));
  // The extended code differs here while the primary code stays 5, and the error still counts as
  // busy.
  EXPECT_TRUE(is_busy(MetricsStoreError::sqlite({5, 517, "database is locked"})));
  EXPECT_TRUE(is_busy(MetricsStoreError::migration(4, {6, 6, "database table is locked"})));
  EXPECT_FALSE(is_busy(MetricsStoreError::sqlite({1, 1, "error"})));
  // The text alone decides nothing: the same words in a validation error are not busy.
  EXPECT_FALSE(is_busy(MetricsStoreError::validation("database is locked")));
}

TEST(Busy, EndEventOnlyAfterARetry) {
  ScopedCapture capture;
  // A write that went through at the first attempt leaves no event.
  log_busy_end("ops history", 1, std::chrono::milliseconds(0), kWentThrough);
  EXPECT_TRUE(capture->events().empty());
  // The default BusyRetry supplies the 2000 ms pause and the 3 attempts expected below; 4000 ms
  // matches two such pauses between three attempts.
  log_retry(BusyRetry{}, "ops history", 1, MetricsStoreError::sqlite({5, 5, "database is locked"}));
  log_busy_end("ops history", 3, std::chrono::milliseconds(4000), kGivenUp);
  const auto events = capture->with_target("qel_metrics_store::busy");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].message, "metrics store is busy; the write is retried after a pause");
  EXPECT_EQ(events[0].field_text("pause_ms"), "2000");
  EXPECT_EQ(events[0].field_text("attempts"), "3");
  EXPECT_EQ(events[0].field_text("error"), "sqlite error: database is locked");
  EXPECT_EQ(events[1].message, "metrics store write stayed busy or failed; the write is given up");
  EXPECT_EQ(events[1].field_text("attempt"), "3");
  EXPECT_EQ(events[1].field_text("waited_ms"), "4000");
}

}  // namespace
}  // namespace qel_metrics_store::busy
