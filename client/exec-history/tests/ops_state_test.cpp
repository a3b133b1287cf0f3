/*
 * Checks the small decisions a round is built from, without running a round: reading integers,
 * testing the work window, backing off, storing the status, and computing how far the index
 * covers, may be pruned or may be thinned. The runner functions take their input from the runner's
 * fields and from meta keys, so the tests set those directly and call one function at a time.
 * Several tests go on from the state that the call before left, so the order of their steps
 * matters.
 */
#include <gtest/gtest.h>

#include "ops_fixture.hpp"
#include "qel_exec_history/ops_history/meta.hpp"

namespace qel_exec_history::testing {
namespace {

using ops::RoundStatus;

TEST(OpsMeta, IntegersAreStrictDecimal) {
  // One sign is allowed, and then digits to the end of the text. Spaces, trailing letters and a
  // lone sign give no value, and so does a number one past INT64_MAX, which must not wrap.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"+5", 5}, {"-0", 0}, {"-12", -12}, {"+", {}}, {"-", {}}, {"", {}}, {"12a", {}}, {" 1", {}},
      {"+-5", {}}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", {}}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& [text, want] : cases) EXPECT_EQ(ops::parse_i64(text), want) << text;
}

TEST(OpsMeta, WindowTextAndContents) {
  using ops::Hours;
  // This window crosses midnight: it starts at 22:30 and ends at 05:00 of the next day, so its
  // start is greater than its end.
  const ops::WorkWindow night = Hours{{22 * 3600 + 1800, 0}, {5 * 3600, 0}};
  EXPECT_EQ(ops::window_text(night), "22:30-05:00");
  EXPECT_EQ(ops::window_text(ops::Always{}), "always");
  // A zero offset makes local time equal to UTC, which keeps the cases independent of the
  // machine's zone.
  const auto utc = [](std::int64_t) { return std::chrono::seconds(0); };
  const ops::WorkWindow day = Hours{{3600, 0}, {6 * 3600, 0}};
  // Equal bounds mean a window that holds no moment, not one that lasts the whole day.
  const ops::WorkWindow empty = Hours{{3 * 3600, 0}, {3 * 3600, 0}};
  struct Case {
    const ops::WorkWindow* window;
    std::int64_t t;
    bool holds;
  };
  // The start belongs to the window and the end does not: for 01:00 to 06:00, second 3600 is
  // inside and second 21600 is outside.
  for (const auto& c : {Case{&day, 3600, true}, Case{&day, 6 * 3600, false}, Case{&night, 23 * 3600, true},
                        Case{&night, 4 * 3600, true}, Case{&night, 12 * 3600, false}, Case{&empty, 3 * 3600, false}}) {
    // The base is a midnight in UTC, so c.t is the second of the day.
    EXPECT_EQ(ops::window_holds(*c.window, 1'704'067'200 + c.t, utc), c.holds) << c.t;
  }
}

TEST_F(OpsTest, BackoffDoublesToItsLimitAndResetsOnOk) {
  auto& r = runner();
  std::vector<std::int64_t> gaps;
  for (int i = 0; i < 5; ++i) {
    // Set again before each call, as a round that finds nothing to read would set it.
    r.status = RoundStatus::NotEnabled;
    ops::runner::nothing_to_read(r, 1000);
    gaps.push_back(r.next_retry - 1000);
  }
  // The pause doubles from one hour and stops at eight: 3600, 7200, 14400, 28800, and then 28800
  // again.
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{3600, 7200, 14400, 28800, 28800}));
  r.status = RoundStatus::Ok;
  ops::runner::nothing_to_read(r, 2000);
  EXPECT_EQ(r.next_retry, 0);
  EXPECT_EQ(r.backoff, std::chrono::seconds(3600));
  const auto events = logs_->with_target("qel::ops_history");
  // Five failures in a row give one message, so a long outage doesn't fill the log.
  EXPECT_EQ(std::ranges::count_if(events, [](const auto& e) { return e.message == "ops history: nothing to read, retrying with backoff"; }), 1);
  EXPECT_TRUE(logs_->contains(qel_observability::Level::Info, "qel::ops_history", "ops history: reading resumed"));
}

TEST_F(OpsTest, StatusBusyIsOkOnlyAfterAnHourWasRead) {
  auto& r = runner();
  r.status = RoundStatus::Busy;
  ops::runner::write_status(r, 5);
  // Busy with no hour read says nothing about the data, so nothing is stored. Once an hour was
  // read, the same status is stored as ok.
  EXPECT_FALSE(meta("ops.history.status"));
  r.hour_read = true;
  ops::runner::write_status(r, 6);
  EXPECT_EQ(meta("ops.history.status"), "ok");
  EXPECT_EQ(meta("ops.history.checked_at"), "6");
}

TEST_F(OpsTest, CoverageAndPruneBound) {
  auto& r = runner();
  // With no stored coverage the range isn't reported as incomplete, and there is no bound for
  // pruning.
  EXPECT_FALSE(ops::runner::read_covered_until(r.store, 100, 100).incomplete);
  EXPECT_FALSE(ops::runner::covered_until_for_prune(r));
  set_meta("techlog.index.covered_until", "7200");
  // Coverage ends at 7200, inside the range from 3600 to 10800, so the unread part starts at 7200.
  // A range that ends exactly at 7200 is complete.
  const auto partial = ops::runner::read_covered_until(r.store, 3600, 10800);
  EXPECT_TRUE(partial.incomplete);
  EXPECT_EQ(partial.unread_from, 7200);
  EXPECT_FALSE(ops::runner::read_covered_until(r.store, 0, 7200).incomplete);
  const std::int64_t c = 1'704'067'200;
  set_meta("techlog.index.covered_until", std::to_string(c));
  EXPECT_EQ(ops::runner::covered_until_for_prune(r), c - 30 * 86'400 - 4 * 3600);
}

TEST_F(OpsTest, ThinBoundFollowsActiveReaders) {
  auto& r = runner();
  const std::int64_t now = 1'704'067'200 + 1800;
  EXPECT_FALSE(ops::runner::thin_before(r, now, true));  // the operations backfill has not ended
  r.config.techlog_history_enabled = false;
  // With neither reader holding it back, the bound is three days (259200 seconds) before the start
  // of the current hour.
  EXPECT_EQ(ops::runner::thin_before(r, now, false), 1'704'067'200 - 259'200);
  set_meta("ops.history.backfill_done", "1");
  set_meta("ops.history.bookmark", "1000");
  // The bookmark at 1000 is older than the three-day bound and wins, so hours not yet read by
  // operations are kept.
  EXPECT_EQ(ops::runner::thin_before(r, now, true), 1000);
  r.config.techlog_history_enabled = true;
  // The tech log history is now a reader too and has stored no progress, so no bound can be given.
  EXPECT_FALSE(ops::runner::thin_before(r, now, true));
}

TEST_F(OpsTest, RoundMarkOfAnotherRoundStays) {
  auto& r = runner();
  ops::runner::write_round_since(r.store, 10);
  // A mark is removed only by the round that wrote it: 11 doesn't match the stored 10, so the mark
  // stays.
  ops::runner::clear_round_since(r.store, 11);
  EXPECT_EQ(meta("techlog.index.round_since"), "10");
  ops::runner::clear_round_since(r.store, 10);
  EXPECT_FALSE(meta("techlog.index.round_since"));
}

TEST(OpsSourceError, ClassifiedByStructuredCode) {
  using K = ops::SourceError::Kind;
  // The kind comes from the first argument; the text is only carried along for display.
  EXPECT_EQ(ops::classify_error("QEL_E_INDEX_NOT_BUILT", "x").kind, K::NotEnabled);
  EXPECT_EQ(ops::classify_error("QEL_E_INVALID_TECHLOG_DIR", "dir").text, "dir");
  EXPECT_EQ(ops::classify_error("QEL_E_INDEX_BUSY", "x").kind, K::Busy);
  // A code mentioned in free text does not decide the kind.
  EXPECT_EQ(ops::classify_error("jsonrpc", "QEL_E_INDEX_BUSY in text").kind, K::Unavailable);
  EXPECT_EQ(ops::display({K::BadAnswer, "t"}), "ответ инструмента aggregate_by_event не разобран: t");
}

}  // namespace
}  // namespace qel_exec_history::testing
