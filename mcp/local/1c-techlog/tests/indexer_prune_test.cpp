/*
 * Checks how old hours are removed from the index, by age, by thinning and by size, mostly against
 * a real DuckDB file in a temporary folder. Tests insert events, run a pass and compare the rows
 * left, the counters in stats_ and the report lines word for word. A stage callback stands for the
 * surrounding round: it records the stage names and can order a stop at a chosen check. The
 * expected 0 ms relies on the fake clock standing still during a pass.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "indexer/prune.hpp"
#include "indexer/prune_and_thin.hpp"
#include "indexer/schema.hpp"
#include "indexer/source_floor.hpp"
#include "indexer_fixture.hpp"

namespace qel_techlog_server::indexer {
namespace {

using namespace std::chrono_literals;
using prune::Pass;
using prune::PassResult;
using prune::Pause;
using testing::at;
using testing::Event;
using testing::IndexFixture;

constexpr std::string_view stopped_end = "; stopped (job cancelled, prune budget spent or the server busy too long)";

class PruneTest : public IndexFixture {
 protected:
  PruneTest() {
    auto opened = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
    EXPECT_TRUE(opened);
    connection_.emplace(std::move(*opened));
  }

  duckdb::Connection& db() { return *connection_; }

  // Answers go on until `stop_at` checks were asked (counted from 1).
  prune::StageCheck stage_check(std::optional<unsigned> stop_at = std::nullopt) {
    // The current check is recorded before the comparison, so a stop_at of 1 stops the very first
    // check. Later checks stop too, as stages_ only grows; a test that runs several passes with a
    // stop has to clear it between them.
    return [this, stop_at](std::string_view stage) {
      stages_.emplace_back(stage);
      return stop_at && stages_.size() >= *stop_at ? Pause::stop : Pause::go_on;
    };
  }

  std::int64_t events() { return count(db(), "SELECT COUNT(*) FROM techlog_events"); }

  std::optional<duckdb::Connection> connection_;
  std::vector<std::string> stages_;
  long_op::manager::CancelToken token_;
  long_op::IndexStats stats_;
};

// The bound 15:20 is cut to 15:00, so the hours 10, 11 and 14 go with 2 + 1 + 1 = 4 events, while
// the event at 15:00 stays although it is below the bound. The report line still names the uncut
// bound. The second bound is empty, so thinning writes no line.
TEST_F(PruneTest, AgePruningRemovesWholeHoursBelowTheBoundCutToTheHour) {
  insert(db(), {{at(2024, 5, 21, 10, 5)},
                {at(2024, 5, 21, 10, 59)},
                {at(2024, 5, 21, 11, 0)},
                {at(2024, 5, 21, 14, 30)},
                {at(2024, 5, 21, 15, 0)},
                {at(2024, 5, 21, 15, 40)}});
  auto finished =
      prune::prune_and_thin(context_, token_, db(), {at(2024, 5, 21, 15, 20), std::nullopt}, stage_check(), stats_);
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->cancelled);
  EXPECT_EQ(stats_.pruned_by_age_hours, 3u);
  EXPECT_EQ(stats_.pruned_by_age_events, 4u);
  EXPECT_EQ(events(), 2);
  EXPECT_EQ(lines_,
            std::vector<std::string>{"prune below 2024-05-21 15:20:00 in 0 ms, hours done: 3, events removed: 4; "
                                     "remaining hours below the boundary: 0; completed"});
  for (const auto& stage : stages_) EXPECT_EQ(stage, "pruning and thinning");
  auto floor = source_floor::floor_hour(db());
  ASSERT_TRUE(floor);
  EXPECT_FALSE(*floor);
}

TEST_F(PruneTest, GapOfEmptyHoursCostsOneJump) {
  // Whatever the length of the gap: the first check, one per full hour,
  // two around the one empty hour that starts the gap.
  for (unsigned gap_days : {0u, 4u}) {
    ASSERT_TRUE(db().query("DELETE FROM techlog_events"));
    insert(db(), {{at(2024, 5, 1, 10)}, {at(2024, 5, 1, 11)}, {at(2024, 5, 2 + gap_days, 20)}});
    unsigned checks = 0;
    // The empty stretch from 12:00 on is 32 hours in the first run and 128 in the second, yet both
    // need 1 + 3 + 2 = 6 checks. A pass that stepped hour by hour would ask far more often in the
    // second run.
    auto pass = prune::delete_hour(db(), at(2024, 5, 2 + gap_days, 21), [&] {
      ++checks;
      return Pause::go_on;
    });
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->hours, 3u);
    EXPECT_EQ(checks, 6u) << gap_days;
    EXPECT_TRUE(std::holds_alternative<prune::PassCompleted>(pass->outcome));
  }
}

// A stop at check 1 comes before the pass knows its hours, so the remainder is unknown. For a stop
// at check 3, check 1 opens the pass, check 2 precedes hour 10, which is removed, and check 3
// precedes hour 11. The remaining 3 are the hours 11, 12 and 13 up to the bound 14:00, so the
// empty hour 13 counts too.
TEST_F(PruneTest, StopKeepsWhatWasDoneAndTellsTheRemainingHours) {
  insert(db(), {{at(2024, 5, 21, 10)}, {at(2024, 5, 21, 11)}, {at(2024, 5, 21, 12)}});
  struct Case {
    unsigned stop_at;
    std::uint64_t hours;
    std::string remaining;
  };
  for (const auto& c : std::vector<Case>{{1, 0, "unknown"}, {3, 1, "3"}}) {
    lines_.clear();
    stages_.clear();
    stats_ = {};
    auto finished = prune::prune_and_thin(context_, token_, db(), {at(2024, 5, 21, 14), std::nullopt},
                                          stage_check(c.stop_at), stats_);
    ASSERT_TRUE(finished);
    EXPECT_EQ(stats_.pruned_by_age_hours, c.hours);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], fmt::format("prune below 2024-05-21 14:00:00 in 0 ms, hours done: {}, events removed: {}; "
                                     "remaining hours below the boundary: {}{}",
                                     c.hours, c.hours, c.remaining, stopped_end));
  }
  EXPECT_EQ(events(), 2);
}

// The callback stops at its first check and at all later ones, so neither pass removes anything.
// Thinning still reports a line of its own, and the result says cancelled while the call itself
// succeeds.
TEST_F(PruneTest, CancelledDuringAgePruningMakesThinningStopBeforeItsFirstHour) {
  insert(db(), {{at(2024, 5, 21, 10)}, {at(2024, 5, 21, 11)}});
  token_.set();
  auto finished =
      prune::prune_and_thin(context_, token_, db(), {at(2024, 5, 21, 12), at(2024, 5, 21, 12)}, stage_check(1), stats_);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->cancelled);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], std::string("thinning below 2024-05-21 12:00:00 (only important events stay) in 0 ms, hours "
                                   "done: 0, events removed: 0; remaining hours below the boundary: unknown") +
                           std::string(stopped_end));
}

// With no events there is nothing left below the bound, so the remainder is a known 0 rather than
// unknown.
TEST_F(PruneTest, EmptyIndexPrunesNothingAndCompletes) {
  auto finished =
      prune::prune_and_thin(context_, token_, db(), {at(2024, 5, 21, 12), std::nullopt}, stage_check(), stats_);
  ASSERT_TRUE(finished);
  EXPECT_EQ(lines_, std::vector<std::string>{"prune below 2024-05-21 12:00:00 in 0 ms, hours done: 0, events removed: "
                                             "0; remaining hours below the boundary: 0; completed"});
}

TEST_F(PruneTest, BoundQueryFailureFailsBeforeTheFirstHourWithoutEndingTheRound) {
  ASSERT_TRUE(db().query("DROP TABLE techlog_events"));
  auto finished =
      prune::prune_and_thin(context_, token_, db(), {at(2024, 5, 21, 12), std::nullopt}, stage_check(), stats_);
  // The failure shows only in the report line; the call succeeds, so the caller can go on with its
  // round.
  ASSERT_TRUE(finished);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("prune below 2024-05-21 12:00:00 failed in 0 ms, nothing removed: ")) << lines_[0];
}

TEST_F(PruneTest, ReportLinesAndDamagedIndexTable) {
  using prune::PassCompleted;
  using prune::PassFailed;
  using prune::PassStopped;
  using prune::PassWithinLimit;
  struct Case {
    Pass pass;
    std::vector<std::string> lines;
    std::optional<std::string> round_error;
  };
  // PassResult is filled by position: remaining hours, outcome, hours done, events removed. A pass
  // within the limit that removed nothing stays silent. A failure is returned as an error only
  // when its text points to a damaged index, as in the two cases with a round_error; disk full and
  // boom only reach the log.
  const std::vector<Case> cases{
      {PassResult{0, PassCompleted{}, 2, 7},
       {"L in 5 ms, hours done: 2, events removed: 7; remaining hours below the "
        "boundary: 0; completed"},
       std::nullopt},
      {PassResult{std::nullopt, PassStopped{}, 0, 0},
       {"L in 5 ms, hours done: 0, events removed: 0; remaining hours below the boundary: unknown" +
        std::string(stopped_end)},
       std::nullopt},
      {PassResult{4, PassWithinLimit{}, 0, 0}, {}, std::nullopt},
      {PassResult{4, PassWithinLimit{}, 1, 3},
       {"L in 5 ms, hours done: 1, events removed: 3; remaining hours below the "
        "boundary: 4; the index is within the limit"},
       std::nullopt},
      {PassResult{9, PassFailed{"disk full"}, 1, 1},
       {"L in 5 ms, hours done: 1, events removed: 1; remaining hours "
        "below the boundary: 9; failed: disk full"},
       std::nullopt},
      {PassResult{9, PassFailed{"Corrupt database file x"}, 1, 1},
       {"L in 5 ms, hours done: 1, events removed: 1; remaining hours below the boundary: 9; failed: Corrupt database "
        "file x"},
       "Не подрезался DuckDB-индекс: Corrupt database file x"},
      {std::unexpected(std::string("boom")), {"L failed in 5 ms, nothing removed: boom"}, std::nullopt},
      {std::unexpected(std::string("Failed to delete all rows from index")),
       {"L failed in 5 ms, nothing removed: Failed to delete all rows from index"},
       "Не подрезался DuckDB-индекс: Failed to delete all rows from index"},
  };
  for (const auto& c : cases) {
    lines_.clear();
    auto removed = prune::report_prune(context_, "L", 5, c.pass);
    EXPECT_EQ(lines_, c.lines);
    if (c.round_error) {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().qel_code, "QEL_E_INDEX_OPEN");
      EXPECT_EQ(removed.error().human_message, *c.round_error);
    } else {
      ASSERT_TRUE(removed);
      EXPECT_EQ(removed->hours, c.pass ? c.pass->hours : 0u);
      EXPECT_EQ(removed->events, c.pass ? c.pass->events : 0u);
    }
  }
}

// The later event goes in first, so the span comes from the values and not from insertion order.
// Both ends are the start of their hour: 10:15 gives 10:00 and 12:30 gives 12:00. An empty table
// is a success without a span, not an error.
TEST_F(PruneTest, TimeSpanCutsBothEndsToTheHour) {
  auto empty = prune::time_span(db());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  insert(db(), {{at(2024, 5, 21, 12, 30)}, {at(2024, 5, 21, 10, 15)}});
  auto span = prune::time_span(db());
  ASSERT_TRUE(span && *span);
  EXPECT_EQ((*span)->earliest, at(2024, 5, 21, 10));
  EXPECT_EQ((*span)->latest, at(2024, 5, 21, 12));
}

TEST(PruneTarget, TargetIsATenthBelowTheLimit) {
  EXPECT_EQ(prune::size_target(1000), 900u);
  EXPECT_EQ(prune::size_target(0), 0u);
  // The largest limit pins the arithmetic: max - max / 10 ends in 454, while max / 10 * 9 would
  // end in 449 and max * 9 would overflow 64 bits.
  EXPECT_EQ(prune::size_target(std::numeric_limits<std::uint64_t>::max()), 16602069666338596454u);
}

// The fake clock starts at 2024-01-01 00:00 UTC; the offset makes the local
// current hour 2024-01-01 02:00.
class SizePruneTest : public PruneTest {
 protected:
  SizePruneTest() { context_.utc_offset_at = format::timestamp::fixed_offset(2h); }
};

TEST_F(SizePruneTest, IndexWithinTheTargetLosesNothingAndWritesNoLine) {
  insert(db(), {{at(2023, 12, 31, 20)}, {at(2023, 12, 31, 21)}, {at(2024, 1, 1, 1)}});
  ASSERT_TRUE(prune::prune_by_size(context_, db(), std::numeric_limits<std::uint64_t>::max(), stage_check(), stats_));
  EXPECT_EQ(events(), 3);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(stats_.pruned_by_size_hours, 0u);
  EXPECT_EQ(stages_, std::vector<std::string>{"size pruning and compaction"});
}

TEST_F(SizePruneTest, NewestHourAndCurrentHourAlwaysStay) {
  struct Case {
    std::vector<Event> events;
    std::uint64_t hours;
    std::int64_t left;
  };
  // The limit of 0 used below gives a target the file cannot reach, so the pass runs up to its
  // bound, the earlier of the newest event's hour and the current hour. In the first case that is
  // 01:00 and the hours 20 and 22 go; in the second it is 02:00 and only hour 23 goes.
  const std::vector<Case> cases{
      // The newest event's hour is before the current hour.
      {{{at(2023, 12, 31, 20)}, {at(2023, 12, 31, 22)}, {at(2024, 1, 1, 1, 10)}, {at(2024, 1, 1, 1, 50)}}, 2, 2},
      // Events from a later hour than now: the current hour is the bound.
      {{{at(2023, 12, 31, 23)}, {at(2024, 1, 1, 2, 5)}, {at(2024, 1, 1, 5)}}, 1, 2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db().query("DELETE FROM techlog_events"));
    lines_.clear();
    insert(db(), c.events);
    ASSERT_TRUE(prune::prune_by_size(context_, db(), 0, stage_check(), stats_));
    // stats_ is not reset between the cases, so the expected 2 and then 1 hold only if each call
    // sets the count instead of adding to it.
    EXPECT_EQ(stats_.pruned_by_size_hours, c.hours);
    EXPECT_EQ(events(), c.left);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0],
              fmt::format("prune to 0 MiB (the size limit of 0 MiB minus room for this round) in 0 ms, hours "
                          "done: {}, events removed: {}; remaining hours below the boundary: 0; completed",
                          c.hours, c.hours));
  }
}

TEST_F(SizePruneTest, EmptyIndexWritesACompletedLineAndLeavesTheFloor) {
  // The target is 10 MiB less a tenth, exactly 9 MiB. An empty index is reported as completed, not
  // as within the limit, so a line is written although nothing was removed.
  ASSERT_TRUE(prune::prune_by_size(context_, db(), 10 * 1'048'576, stage_check(), stats_));
  EXPECT_EQ(lines_, std::vector<std::string>{"prune to 9 MiB (the size limit of 10 MiB minus room for this round) in 0 "
                                             "ms, hours done: 0, events removed: 0; remaining hours below the "
                                             "boundary: 0; completed"});
  prune::raise_floor_after_prune(context_, db(), 0);
  EXPECT_EQ(lines_.size(), 1u);
  auto floor = source_floor::floor_hour(db());
  ASSERT_TRUE(floor);
  EXPECT_FALSE(*floor);
}

TEST_F(SizePruneTest, StopFromTheRoundStopsPruningBySize) {
  insert(db(), {{at(2023, 12, 31, 20)}, {at(2023, 12, 31, 21)}, {at(2024, 1, 1, 1)}});
  ASSERT_TRUE(prune::prune_by_size(context_, db(), 0, stage_check(3), stats_));
  EXPECT_EQ(stats_.pruned_by_size_hours, 1u);
  ASSERT_EQ(lines_.size(), 1u);
  // Only hour 20 was removed. The bound is 01:00, the newest event's hour, so 21, 22, 23 and 0
  // remain, the empty ones included.
  EXPECT_TRUE(lines_[0].ends_with("remaining hours below the boundary: 4" + std::string(stopped_end))) << lines_[0];
}

TEST_F(SizePruneTest, PrunesUntilTheUsedSizeIsWithinTheTarget) {
  // One full row group per hour, so that dropping an hour frees its blocks.
  constexpr unsigned rows_per_hour = 122'880;
  std::vector<Event> events;
  for (unsigned hour = 21; hour < 24; ++hour) {
    for (unsigned i = 0; i < rows_per_hour; ++i) {
      // Props differ from row to row, so an hour's data does not compress to a constant and takes
      // real blocks.
      events.push_back(Event{at(2023, 12, 31, hour, i % 60), "CALL", i, "rphost", "f", std::to_string(i)});
    }
  }
  insert(db(), events);
  ASSERT_TRUE(db().query("CHECKPOINT"));
  auto full = schema::database_size(db());
  ASSERT_TRUE(full);
  // Against a full size of 100 the limit is 90 and the target 81. Two of the three similar hours
  // take about 67, so removing hour 21 is enough. Hour 22 is the one that remains below the bound,
  // and 23 is the newest hour, which stays.
  const std::uint64_t max_bytes = *full / 10 * 9;
  ASSERT_TRUE(prune::prune_by_size(context_, db(), max_bytes, stage_check(), stats_));
  EXPECT_EQ(stats_.pruned_by_size_hours, 1u);
  EXPECT_EQ(stats_.pruned_by_size_events, rows_per_hour);
  auto used = schema::database_size(db());
  ASSERT_TRUE(used);
  EXPECT_LE(*used, prune::size_target(max_bytes));
  EXPECT_EQ(lines_, std::vector<std::string>{fmt::format(
                        "prune to {} MiB (the size limit of {} MiB minus room for this round) in 0 ms, hours done: 1, "
                        "events removed: {}; remaining hours below the boundary: 1; the index is within the limit",
                        prune::size_target(max_bytes) / 1'048'576, max_bytes / 1'048'576, rows_per_hour)});
}

TEST_F(SizePruneTest, FloorIsRaisedOnlyWhenItLiesBelowTheEarliestHour) {
  struct Case {
    std::optional<local_time::LocalDateTime> floor;
    local_time::LocalDateTime expected;
    bool line;
  };
  // The earliest event is at 22:30, so the floor to reach is 22:00. A missing or lower floor is
  // raised and reported; an equal or later one is kept without a line, so the floor does not move
  // back.
  const std::vector<Case> cases{
      {std::nullopt, at(2023, 12, 31, 22), true},
      {at(2023, 12, 31, 10), at(2023, 12, 31, 22), true},
      {at(2023, 12, 31, 22), at(2023, 12, 31, 22), false},
      {at(2024, 1, 1, 0), at(2024, 1, 1, 0), false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db().query("DELETE FROM techlog_events; DELETE FROM techlog_index_floor;"));
    if (c.floor) {
      ASSERT_TRUE(source_floor::raise_floor(db(), *c.floor));
    }
    insert(db(), {{at(2023, 12, 31, 22, 30)}, {at(2024, 1, 1, 1)}});
    lines_.clear();
    prune::raise_floor_after_prune(context_, db(), 3);
    auto floor = source_floor::floor_hour(db());
    ASSERT_TRUE(floor && *floor);
    EXPECT_EQ(**floor, c.expected);
    if (c.line) {
      EXPECT_EQ(lines_, std::vector<std::string>{"pruning by size removed 3 hours; tech log hours before 2023-12-31 "
                                                 "22:00:00 are not indexed any more: the size limit holds less than "
                                                 "the history depth"});
    } else {
      EXPECT_TRUE(lines_.empty());
    }
  }
}

TEST_F(SizePruneTest, FloorFailureIsOnlyAWarning) {
  insert(db(), {{at(2023, 12, 31, 22)}});
  ASSERT_TRUE(db().query("DROP TABLE techlog_index_floor"));
  // The events are still readable, so the failure comes from the dropped floor table alone and
  // ends up as a line in the log.
  prune::raise_floor_after_prune(context_, db(), 1);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(
      lines_[0].starts_with("WARN index floor not raised after pruning by size, appending may read hours the "
                            "next round prunes again: "))
      << lines_[0];
}

}  // namespace
}  // namespace qel_techlog_server::indexer
