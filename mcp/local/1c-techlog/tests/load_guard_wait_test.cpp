// The load guard's sampling, pauses and stops, and the stop check.
#include <gtest/gtest.h>

#include "guard_fakes.hpp"
#include "qel_platform/testing/fake_perf_counters.hpp"
#include "tools/load_guard.hpp"

namespace qel_techlog_server {
namespace {

using namespace std::chrono_literals;
using namespace tools::index_techlog;
using qel_platform::testing::FakePerfCounters;
using testing::FakeGuardClock;
using testing::LineSink;

// These strings are the keys under which the fake counters hold values, so they must equal the
// paths the guard adds, character for character.
constexpr auto cpu_path = "\\Processor Information(_Total)\\% Processor Time";
constexpr auto idle_c = "\\LogicalDisk(C:)\\% Idle Time";
constexpr auto queue_c = "\\LogicalDisk(C:)\\Avg. Disk Queue Length";

class LoadGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The index and the logs share drive C:, which lets the tests see that a drive is measured
    // once. Paths not listed here have no known volume.
    counters.state->volumes["/idx/techlog.duckdb"] = {"C:", "C"};
    counters.state->volumes["/logs"] = {"C:", "C"};
    counters.state->volumes["/other/logs"] = {"D:", "D"};
  }

  // Builds a guard on the fixture's counters, clock and sink, so a test can steer the load and the
  // time and read the logged lines while the guard is in use.
  LoadGuard guard(LoadGuardConfig config, std::vector<std::filesystem::path> paths = {"/idx/techlog.duckdb", "/logs"}) {
    return make_load_guard(config, counters, paths, clock, sink.sink());
  }

  FakePerfCounters counters;
  std::shared_ptr<FakeGuardClock> clock = std::make_shared<FakeGuardClock>();
  LineSink sink;
  CancelToken token;
  CancelTest not_cancelled = [] { return false; };
};

// Fixes the disk thresholds at 90 percent busy and a queue of 4; the reasons expected below rest
// on these numbers.
constexpr LoadGuardConfig config_of(double cpu, std::chrono::milliseconds every, std::chrono::milliseconds stop) {
  return {.cpu_percent = cpu, .disk_busy_percent = 90, .disk_queue = 4, .check_every_ms = every, .busy_stop_ms = stop};
}

TEST_F(LoadGuardTest, OneVolumePerDriveIndexFirst) {
  guard(config_of(50, 100ms, 1000ms));
  EXPECT_EQ(counters.state->added, (std::vector<std::string>{cpu_path, idle_c, queue_c}));
  counters.state->added.clear();
  // One CPU counter plus two for each of C: and D: makes five. The empty and the unknown path add
  // nothing, and index 3 is the first counter of the second drive.
  guard(config_of(50, 100ms, 1000ms), {"/idx/techlog.duckdb", "/other/logs", "", "/unknown"});
  EXPECT_EQ(counters.state->added.size(), 5U);
  EXPECT_EQ(counters.state->added[3], "\\LogicalDisk(D:)\\% Idle Time");
}

// Making the guard already takes one collection, the baseline. Its 99% is over the threshold of 50
// but causes no pause.
TEST_F(LoadGuardTest, BaselineNeverPausesAndSamplesWaitForTheInterval) {
  counters.set(cpu_path, 99);
  auto g = guard(config_of(50, 100ms, 1000ms));
  EXPECT_EQ(counters.state->collections, 1U);
  EXPECT_EQ(g.pauses, 0U);
  clock->advance(99ms);
  wait_while_busy(g, "appending", not_cancelled);
  EXPECT_EQ(counters.state->collections, 1U);  // too soon: only the clock was read
}

// The order is CPU, disk busy, disk queue, and reaching a threshold is enough. Busy is 100 minus
// idle, so 5% idle reads as 95% busy. In the first row all three are over and the CPU is named; in
// the last, counters without a value are passed over. The queue is compared unrounded but printed
// with one decimal, so 4.04 appears as 4.0.
TEST_F(LoadGuardTest, ReasonsNameTheFirstCounterOverItsThreshold) {
  const struct {
    std::optional<double> cpu, idle, queue;
    std::string reason;
  } cases[] = {
      {50, 0, 9, "cpu 50% >= 50%"},
      {10, 5, 9, "disk C: busy 95% >= 90%"},
      {10, 50, 4.04, "disk C: queue 4.0 >= 4.0"},
      {std::nullopt, std::nullopt, 4.25, "disk C: queue 4.2 >= 4.0"},
  };
  for (const auto& c : cases) {
    counters.set(cpu_path, c.cpu);
    counters.set(idle_c, c.idle);
    counters.set(queue_c, c.queue);
    auto g = guard(config_of(50, 100ms, 1000ms));
    EXPECT_EQ(g.sample(), c.reason);
  }
  // A CPU below its threshold and two disk counters without a value give no reason to pause.
  counters.set(cpu_path, 10);
  counters.set(idle_c, std::nullopt);
  counters.set(queue_c, std::nullopt);
  EXPECT_EQ(guard(config_of(50, 100ms, 1000ms)).sample(), std::nullopt);
}

// With a limit of 0 ms the first busy sample both opens a pause and ends the work, so the pause is
// counted and two lines are logged.
TEST_F(LoadGuardTest, ZeroBusyStopEndsAtTheFirstBusySample) {
  counters.set(cpu_path, 100);
  auto g = guard(config_of(50, 100ms, 0ms));
  clock->advance(100ms);
  wait_while_busy(g, "appending", not_cancelled);
  EXPECT_TRUE(g.stopped);
  EXPECT_EQ(g.pauses, 1U);
  ASSERT_EQ(sink.lines.size(), 2U);
  EXPECT_EQ(sink.lines[0], "the server is busy (cpu 100% >= 50%); appending paused (pause 1 of this round)");
  EXPECT_EQ(sink.lines[1],
            "the server is busy for 0 ms in a row (cpu 100% >= 50%); appending ends early, what is done is kept, "
            "the rest goes to the next rounds");
  const auto collections = counters.state->collections;
  clock->advance(1s);
  wait_while_busy(g, "appending", not_cancelled);  // stopped: no more samples
  EXPECT_EQ(counters.state->collections, collections);
}

TEST_F(LoadGuardTest, PausesUntilTheLoadDropsAndCountsThePause) {
  counters.set(cpu_path, 100);
  auto g = guard(config_of(50, 200ms, 10'000ms));
  int sleeps = 0;
  // wait_while_busy does not return while the load stays high, so the load has to change from
  // inside a sleep. The third sleep lowers the CPU to 10%, which gives 3 x 200 = 600 ms of pause.
  clock->on_sleep = [&] {
    if (++sleeps == 3) counters.set(cpu_path, 10);
  };
  clock->advance(200ms);
  wait_while_busy(g, "pruning and thinning", not_cancelled);
  EXPECT_FALSE(g.stopped);
  EXPECT_EQ(g.pauses, 1U);
  EXPECT_EQ(g.total_pause, 600ms);
  EXPECT_EQ(clock->sleeps, (std::vector<Duration>{200ms, 200ms, 200ms}));
  EXPECT_EQ(sink.lines.back(), "pruning and thinning goes on after 600 ms of pause");
}

// After 400 + 400 ms only 200 ms are left until the 1000 ms limit, so the last sleep is shortened
// and the total pause does not overshoot it.
TEST_F(LoadGuardTest, LastSleepIsCutToTheStopTime) {
  counters.set(cpu_path, 100);
  auto g = guard(config_of(50, 400ms, 1000ms));
  clock->advance(400ms);
  wait_while_busy(g, "appending", not_cancelled);
  EXPECT_TRUE(g.stopped);
  EXPECT_EQ(clock->sleeps, (std::vector<Duration>{400ms, 400ms, 200ms}));
  EXPECT_EQ(g.total_pause, 1000ms);
}

TEST_F(LoadGuardTest, OnlyTheFirstTenAndEveryFiftiethPauseAreLogged) {
  auto g = guard(config_of(50, 100ms, 10'000ms));
  // The hook ends a pause after one sleep; the loop then has to raise the CPU again and advance
  // the clock by a full interval to get the next pause.
  clock->on_sleep = [&] { counters.set(cpu_path, 10); };
  for (int i = 0; i < 50; ++i) {
    counters.set(cpu_path, 100);
    clock->advance(100ms);
    wait_while_busy(g, "appending", not_cancelled);
  }
  EXPECT_EQ(g.pauses, 50U);
  EXPECT_EQ(sink.lines.size(), 22U);  // pause and resume lines of pauses 1..10 and 50
  EXPECT_EQ(sink.lines[20], "the server is busy (cpu 100% >= 50%); appending paused (pause 50 of this round)");
}

TEST_F(LoadGuardTest, CancellationEndsThePauseBeforeTheNextSleep) {
  counters.set(cpu_path, 100);
  auto g = guard(config_of(50, 100ms, 10'000ms));
  // The token is set during the first sleep while the CPU stays at 100%, so cancellation is what
  // ends the pause. The guard's stopped flag stays false, since it stands for a stop caused by
  // load.
  clock->on_sleep = [&] { token.set(); };
  StopContext context{.token = &token, .round_start = clock->now(), .prune_budget = std::nullopt};
  clock->advance(100ms);
  EXPECT_EQ(pause_or_stop(context, g, "size pruning and compaction"), StopCheck::stop);
  EXPECT_EQ(clock->sleeps.size(), 1U);
  EXPECT_EQ(g.total_pause, 100ms);
  EXPECT_FALSE(g.stopped);
  EXPECT_EQ(sink.lines.back(), "size pruning and compaction goes on after 100 ms of pause");
}

TEST_F(LoadGuardTest, UnopenedCountersWarnOnceAndNeverPause) {
  counters.state->open_error = qel_platform::perf::PerfError{"PdhOpenQueryW", 0xC0000BB8};
  // Thresholds of 0% CPU and 0 ms would stop the work at the first sample, so zero pauses prove
  // that nothing is measured.
  auto g = guard(config_of(0, 100ms, 0ms));
  for (int i = 0; i < 3; ++i) {
    clock->advance(100ms);
    wait_while_busy(g, "appending", not_cancelled);
  }
  EXPECT_EQ(g.pauses, 0U);
  EXPECT_EQ(sink.lines, (std::vector<std::string>{
                            "WARN server load not measured, work goes on without the load guard: PDH counters not "
                            "opened: PdhOpenQueryW failed with PDH status 0xC0000BB8"}));
}

// An empty config gives a guard that takes no samples, yet the token and the budget still count.
// The budget is used up when the elapsed time equals it: 0 s stops at once, and 5 s stops after
// exactly 5 s. Without a budget, time alone does not stop the work.
TEST_F(LoadGuardTest, StopCheckTestsCancellationAndBudgetWithoutAGuard) {
  auto g = make_load_guard(std::nullopt, counters, {}, clock, sink.sink());
  StopContext context{.token = &token, .round_start = clock->now(), .prune_budget = std::chrono::seconds(0)};
  EXPECT_EQ(pause_or_stop(context, g, "pruning and thinning"), StopCheck::stop);
  context.prune_budget = std::chrono::seconds(5);
  EXPECT_EQ(pause_or_stop(context, g, "pruning and thinning"), StopCheck::go_on);
  clock->advance(5s);
  EXPECT_EQ(pause_or_stop(context, g, "pruning and thinning"), StopCheck::stop);
  context.prune_budget.reset();
  EXPECT_EQ(pause_or_stop(context, g, "pruning and thinning"), StopCheck::go_on);
  token.set();
  EXPECT_EQ(pause_or_stop(context, g, "pruning and thinning"), StopCheck::stop);
  EXPECT_EQ(counters.state->collections, 0U);
}

TEST_F(LoadGuardTest, SleepUntilWakesWithinAStepOfCancellation) {
  int steps = 0;
  clock->on_sleep = [&] {
    if (++steps == 2) token.set();
  };
  // The wait is cut into steps of 250 ms and the token is looked at between them. Set during the
  // second step, it ends the wait at 500 ms instead of 1 s, and the time really slept is returned.
  EXPECT_EQ(sleep_until(1s, token, *clock), 500ms);
  EXPECT_EQ(clock->sleeps, (std::vector<Duration>{250ms, 250ms}));
  CancelToken fresh;
  clock->on_sleep = nullptr;
  // 600 ms is not a whole number of 250 ms steps; the wait must not be rounded up to 750 ms.
  EXPECT_EQ(sleep_until(600ms, fresh, *clock), 600ms);
}

}  // namespace
}  // namespace qel_techlog_server
