/*
 * Drives flush_batch over a fake clock and a scripted store, and checks what it does when a write
 * fails, when a step runs late and when thresholds are due for reading. The fixture keeps the
 * schedule, runner state and store between calls, so points from failed flushes and the time of
 * the first busy error carry over to the next flush. The maintenance counters are shared between
 * the test and the flush, which lets a test pretend that a pass is running without starting one.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tick_fixture.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::runner {
namespace {

using qel_observability::Level;
using namespace std::chrono_literals;
constexpr std::string_view kTarget = "qel::collector";
// Compared with the captured log as a whole, so the wording must stay the same as the runner's.
constexpr std::string_view kWaits =
    "batch waits for this process's store maintenance; it yields after its current portion, points stay pending";
constexpr std::string_view kFailed = "batch write failed; points and threshold moments stay pending for the next flush";

class FlushBatchTest : public testing::TickFixture {
 protected:
  FlushBatchTest() {
    // These flushes are about batches; no maintenance pass falls due.
    schedule_.maintenance.due_ms = std::numeric_limits<std::uint64_t>::max();
    maintenance_.shared = shared_;
  }

  // One flush at the batch's due time.
  std::uint64_t flush_due_batch(std::uint64_t noted) {
    // Advances by what is left until the due time: with the batch due at 60 s and 30 s elapsed, by
    // 30 s. Repeated calls therefore land on successive batches.
    pacer_->fake().advance(std::chrono::milliseconds(schedule_.batch.due_ms) -
                           (pacer_->clock().steady_now() - schedule_.started));
    auto t = tick();
    const auto now_ms = schedule_.elapsed_ms(pacer_->clock().steady_now());
    // The current time is passed as the step's start, so the step takes no time and no overrun is
    // reported.
    return flush_batch(t, noted, pacer_->clock().steady_now(), now_ms, qel_platform::unix_seconds(pacer_->clock()),
                       {{"cpu.total", 1.0}});
  }

  std::shared_ptr<maintenance::MaintenanceShared> shared_ = std::make_shared<maintenance::MaintenanceShared>();
};

TEST_F(FlushBatchTest, BusyBatchDuringOwnMaintenanceWaitsInsteadOfFailing) {
  struct Case {
    const char* name;
    bool busy;
    std::uint64_t counter;
    std::uint64_t noted;
    std::string_view message;
    bool batch_waiting;
  };
  // noted is the counter as read when the step began. An odd counter stands for a pass in
  // progress, and a value that differs from noted for one that ran meanwhile. Equal and even (2,
  // 2) means no pass, so the busy error is a plain failure.
  const Case cases[] = {
      {"pass running", true, 1, 1, kWaits, true},
      {"pass ran during the step", true, 2, 0, kWaits, true},
      {"no pass", true, 2, 2, kFailed, false},
      {"other failure during a pass", false, 1, 1, kFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_->clear();
    // Clears the failure streak and the start of the busy wait, which would otherwise leak into
    // the next row.
    state_ = {};
    shared_->batch_waiting = false;
    shared_->pass_counter = c.counter;
    store_.batch_errors = {c.busy ? testing::busy_error()
                                  : qel_metrics_store::MetricsStoreError::validation("value not finite")};
    flush_due_batch(c.noted);
    EXPECT_TRUE(capture_->contains(c.message == kWaits ? Level::Info : Level::Warn, kTarget, c.message));
    EXPECT_EQ(shared_->batch_waiting.load(), c.batch_waiting);
    EXPECT_EQ(state_.batch_streak.count(), c.message == kWaits ? 0U : 1U);
    EXPECT_TRUE(store_.written.empty());
  }
}

TEST_F(FlushBatchTest, WaitingForOwnMaintenanceEndsAfterFiveMinutes) {
  shared_->pass_counter = 1;
  // The wait is measured from the first busy error: the tenth flush comes 270 s after it and still
  // waits, the eleventh comes at 300 s and fails.
  for (int i = 0; i < 11; ++i) store_.batch_errors.push_back(testing::busy_error());
  for (int i = 0; i < 11; ++i) flush_due_batch(1);
  // Batches every 30 s: the eleventh comes 300 s after the first.
  int waits = 0;
  int failures = 0;
  for (const auto& e : capture_->with_target(kTarget)) {
    waits += e.message == kWaits ? 1 : 0;
    failures += e.message == kFailed ? 1 : 0;
  }
  EXPECT_EQ(waits, 10);
  EXPECT_EQ(failures, 1);
  // The success clears the wait.
  flush_due_batch(1);
  // The scripted errors are used up, so the twelfth flush succeeds and writes the points of the
  // eleven before it as well.
  EXPECT_FALSE(shared_->batch_waiting.load());
  EXPECT_FALSE(state_.busy_since);
  const auto written = capture_->find(Level::Info, kTarget, "batch written");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->field_text("points"), std::to_string(store_.written.size()));
}

TEST_F(FlushBatchTest, OverrunSkipsTheTicksItRanPast) {
  struct Case {
    std::chrono::milliseconds ends_after_due;
    std::uint64_t next_due_ms;
    std::optional<std::string> skipped;
  };
  // The step is due at 10 s. Ending 25 s late puts the clock at 35 s: the ticks at 20 s and 30 s
  // are skipped and the next is at 40 s. Ending 5 s late, at 15 s, misses none, so 20 s stands and
  // no warning appears.
  const Case cases[] = {{25s, 40'000, "2"}, {5s, 20'000, std::nullopt}};
  for (const auto& c : cases) {
    capture_->clear();
    schedule_ = RunnerSchedule::build({}, pacer_->clock().steady_now());
    // The rebuilt schedule has lost the fixture's setting, so maintenance must be put out of reach
    // again.
    schedule_.maintenance.due_ms = std::numeric_limits<std::uint64_t>::max();
    const auto tick_start = pacer_->clock().steady_now() + 10s;
    pacer_->fake().advance(10s + c.ends_after_due);
    auto t = tick();
    EXPECT_EQ(flush_batch(t, 0, tick_start, 10'000, 0, {}), c.next_due_ms);
    const auto overran = capture_->find(Level::Warn, kTarget, "poll overran the step; ticks skipped");
    EXPECT_EQ(overran ? overran->field_text("skipped") : std::nullopt, c.skipped);
  }
}

TEST_F(FlushBatchTest, NormsAreReadAgainEveryFiveMinutesAndAFailedReadKeepsThem) {
  qel_metrics_store::NormRow row;
  row.key_pattern = "cpu.total";
  store_.norms = {row};
  struct Step {
    std::int64_t now;
    bool read_fails;
    int reads;
  };
  // 1299 is one second short of the 300 s gap. The failed read at 1300 restarts the gap too, so
  // 1400 does not retry and the third read comes at 1600.
  const Step steps[] = {{1000, false, 1}, {1299, false, 1}, {1300, true, 2}, {1400, false, 2}, {1600, false, 3}};
  for (const auto& s : steps) {
    if (s.read_fails) store_.norms_error = qel_metrics_store::MetricsStoreError::validation("broken overrides");
    auto t = tick();
    flush_batch(t, 0, pacer_->clock().steady_now(), 0, s.now, {});
    store_.norms_error.reset();
    EXPECT_EQ(store_.norm_reads, s.reads) << s.now;
    ASSERT_EQ(watch_.norms.size(), 1U) << s.now;
  }
  EXPECT_TRUE(capture_->contains(Level::Warn, kTarget, "thresholds not read; last known levels kept"));
}

}  // namespace
}  // namespace qel_executor::collector::runner
