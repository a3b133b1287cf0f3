/*
 * Checks the timetable arithmetic behind the collector's jobs without running the loop. Due times
 * are milliseconds since the start; a job that runs late moves to its next free slot, and a mode
 * switch may bring a due time forward but not push it back.
 */
#include <gtest/gtest.h>

#include "qel_executor/collector/runner/schedule.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner {
namespace {

TEST(RunnerSchedule, FirstDueTimesCountFromTheStart) {
  const auto s = RunnerSchedule::build({}, {});
  struct Case {
    const Periodic& job;
    std::uint64_t period_ms;
    std::uint64_t due_ms;
  };
  // Hourly and daily jobs start at 0 and so run on the first step. The database job has the
  // cluster job's period but starts 20 s later, which keeps the two apart.
  const Case cases[] = {
      {s.step, 10'000, 10'000},       {s.rac, 60'000, 60'000},        {s.db, 60'000, 80'000},
      {s.query_stats, 300'000, 450'000}, {s.hourly, 3'600'000, 0},    {s.daily, 86'400'000, 0},
      {s.batch, 30'000, 30'000},      {s.rediscovery, 60'000, 95'000}, {s.maintenance, 300'000, 300'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.job.period_ms, c.period_ms);
    EXPECT_EQ(c.job.due_ms, c.due_ms);
  }
}

TEST(RunnerSchedule, LateRunSkipsTheRunsItOverran) {
  struct Case {
    std::uint64_t elapsed_ms;
    std::uint64_t skipped;
    std::uint64_t due_ms;
  };
  // Due at 10 s with a 10 s period.
  const Case cases[] = {{10'000, 0, 20'000}, {19'999, 0, 20'000}, {20'000, 1, 30'000}, {35'000, 2, 40'000}};
  for (const auto& c : cases) {
    Periodic job{10'000, 10'000};
    EXPECT_EQ(job.advance(c.elapsed_ms), c.skipped) << c.elapsed_ms;
    EXPECT_EQ(job.due_ms, c.due_ms) << c.elapsed_ms;
  }
}

TEST(RunnerSchedule, MeasuringPullsDueTimesInAndBackNeverDelaysThem) {
  qel_observability::testing::ScopedCapture capture;
  auto s = RunnerSchedule::build({}, {});
  EXPECT_EQ(s.stale_s(), 90);
  ASSERT_TRUE(switch_mode(s, true, 5'000));
  // The new step is due one short period after the switch: 5'000 + 1'000 = 6'000, earlier than the
  // old 10'000.
  EXPECT_EQ(s.step.period_ms, 1'000U);
  EXPECT_EQ(s.step.due_ms, 6'000U);
  EXPECT_EQ(s.rac.due_ms, 20'000U);
  EXPECT_EQ(s.db.due_ms, 15'000U);
  EXPECT_EQ(s.batch.due_ms, 15'000U);
  EXPECT_EQ(s.rediscovery.due_ms, 95'000U);
  EXPECT_EQ(s.stale_s(), 30);
  const auto switched = capture->find(qel_observability::Level::Info, "qel::collector", "collector mode switched");
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->field_text("step_ms"), "1000");

  // Asking for the mode already in force changes nothing and returns false.
  EXPECT_FALSE(switch_mode(s, true, 6'000));
  ASSERT_TRUE(switch_mode(s, false, 6'000));
  EXPECT_EQ(s.step.period_ms, 10'000U);
  // A full period from now would be 16'000, but the earlier 6'000 is kept, so leaving the fast
  // mode does not delay a run already planned.
  EXPECT_EQ(s.step.due_ms, 6'000U);
  EXPECT_EQ(s.batch.due_ms, 15'000U);
}

}  // namespace
}  // namespace qel_executor::collector::runner
