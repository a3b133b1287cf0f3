/*
 * Tests the default settings of the three history readers and the small time rules built on them.
 * share_gate_and_flags ties the separately built configs together: afterwards they use one busy
 * gate, and the ops and techlog configs know of each other's enabled flag. The remaining tests
 * cover how far back a reading may go, when a heavy round may start, and how the pause grows when
 * there is nothing to read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "qel_exec_history/collector/history_config.hpp"

namespace qel_exec_history::collector {
namespace {

using namespace std::chrono_literals;
using ops_history::Hours;
using ops_history::TimeOfDay;

TimeOfDay at(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) { return {.seconds = h * 3600 + m * 60 + s, .nanos = 0}; }

TEST(HistoryConfigTest, DefaultsCarryTheirOwnFreshGate) {
  const OpsHistoryConfig ops;
  const TechlogHistoryConfig techlog;
  const EventlogHistoryConfig eventlog;
  EXPECT_EQ(ops.heavy_round, 1920s);
  EXPECT_EQ(ops.techlog_depth, techlog.backfill_depth);
  EXPECT_EQ(techlog.backfill_depth / 86400s, 30);
  EXPECT_EQ(eventlog.backfill_depth, 366 * 24h);
  EXPECT_EQ(ops.gate.config().max_hold, 3600s);
  EXPECT_EQ(ops.gate.config().enter_ms, 200.0);
  // Each default config builds a gate of its own; until share_gate_and_flags runs, load seen by
  // one reader stays unknown to the other.
  EXPECT_FALSE(ops.gate.shares_state_with(techlog.gate));
  EXPECT_FALSE(techlog.follow_index);
  EXPECT_EQ(qel_base::json::write_compact(ops_history::window_to_json(ops.heavy_window)),
            R"({"end":"06:00","mode":"hours","start":"01:00"})");
}

TEST(HistoryConfigTest, SetUpSharesOneGateAndCrossesTheFlags) {
  struct Case {
    bool ops_enabled, techlog_enabled;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    OpsHistoryConfig ops;
    TechlogHistoryConfig techlog;
    EventlogHistoryConfig eventlog;
    ops.enabled = c.ops_enabled;
    techlog.enabled = c.techlog_enabled;
    const cluster_busy::ClusterBusy gate;
    // The flags cross over: techlog follows the index only if ops is enabled, and ops counts on
    // techlog history only if techlog is enabled. Cases with just one flag set would expose a
    // swap.
    share_gate_and_flags(gate, ops, techlog, eventlog);
    EXPECT_EQ(techlog.follow_index, c.ops_enabled);
    EXPECT_EQ(ops.techlog_history_enabled, c.techlog_enabled);
    EXPECT_TRUE(ops.gate.shares_state_with(gate));
    EXPECT_TRUE(techlog.gate.shares_state_with(gate));
    EXPECT_TRUE(eventlog.gate.shares_state_with(gate));
  }
}

TEST(HistoryConfigTest, DeepReadingBoundIsThirtyDaysAndFourHours) {
  const OpsHistoryConfig ops;
  const std::int64_t hour = 1'704'067'200;
  EXPECT_EQ(deep_reading_bound(ops, hour), hour - 30 * 86400 - 4 * 3600);
  EXPECT_EQ(light_reading_bound(ops, hour), hour - 3 * 3600);
}

// The start belongs to the window and the end does not. When the start is later than the end, as
// in 22:00 to 04:00, the window runs over midnight: 23:00 and 03:00 are inside, 12:00 is not.
TEST(HistoryConfigTest, WindowContainment) {
  struct Case {
    WorkWindow window;
    TimeOfDay time;
    bool inside;
  };
  const Hours night{.start = at(1, 0), .end = at(6, 0)};
  const Hours across{.start = at(22, 0), .end = at(4, 0)};
  const std::vector<Case> cases = {
      {night, at(1, 0), true},       {night, at(5, 59, 59), true}, {night, at(6, 0), false},
      {night, at(0, 59, 59), false}, {across, at(23, 0), true},    {across, at(3, 0), true},
      {across, at(12, 0), false},    {across, at(4, 0), false},    {ops_history::Always{}, at(12, 0), true},
      {ops_history::Never{}, at(3, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(window_contains(c.window, c.time), c.inside) << c.time.seconds;
}

TEST(HistoryConfigTest, HeavyRoundMustEndInsideTheWindow) {
  const OpsHistoryConfig ops;
  struct Case {
    TimeOfDay time;
    bool fits;
  };
  // A round of 1920 s is 32 minutes, so with the window ending at 06:00 the limit is 05:28. One
  // nanosecond earlier still fits; 05:28 itself would end exactly at the excluded 06:00. At 00:59
  // the end would be inside, but the start is not.
  const TimeOfDay just_before{.seconds = 5 * 3600 + 27 * 60 + 59, .nanos = 999'999'999};
  for (const Case c : {Case{at(1, 0), true}, Case{just_before, true}, Case{at(5, 28), false},
                       Case{at(5, 50), false}, Case{at(0, 59), false}}) {
    EXPECT_EQ(heavy_round_fits(ops.heavy_window, c.time, ops.heavy_round), c.fits) << c.time.seconds;
  }
}

TEST(HistoryConfigTest, NothingToReadBackoffDoublesUpToTheMaximum) {
  const OpsHistoryConfig ops;
  std::vector<std::chrono::nanoseconds> pauses{ops.retry_backoff_start};
  for (int i = 0; i < 4; ++i) pauses.push_back(next_retry_backoff(pauses.back(), ops.retry_backoff_max));
  // The fifth pause would be 16 hours and is held at the maximum of 8.
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{1h, 2h, 4h, 8h, 8h}));
}

}  // namespace
}  // namespace qel_exec_history::collector
