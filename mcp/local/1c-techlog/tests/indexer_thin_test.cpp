/*
 * Runs the hourly thinning of indexed tech log events against a real DuckDB index and checks which
 * events stay, which hours get marked and what is reported. Most tests insert events, call
 * thin_below and then compare the events table, the marks table, stats_ and the lines logged in
 * lines_; two tests call the thin functions directly to reach the hour search and the stop path.
 * The marks table is what links one pass to the next: a marked hour is skipped, so tests that run
 * several passes on one index depend on the marks left behind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "indexer/prune_and_thin.hpp"
#include "indexer/schema.hpp"
#include "indexer/thin.hpp"
#include "indexer_fixture.hpp"

namespace qel_techlog_server::indexer {
namespace {

using prune::Pause;
using testing::at;
using testing::Event;
using testing::IndexFixture;

class ThinTest : public IndexFixture {
 protected:
  ThinTest() {
    auto opened = schema::ensure_schema(context_, index_path(), schema::job_lock_policy);
    EXPECT_TRUE(opened);
    // The optional lets the connection be filled in after the schema is ensured; the tests and
    // helpers then share this one connection through db().
    connection_.emplace(std::move(*opened));
  }

  duckdb::Connection& db() { return *connection_; }

  // Plants a thinned-hour mark without running a pass. The hour is bound through to_db, the
  // counterpart of the from_db used by marks().
  void mark(local_time::LocalDateTime hour) {
    auto statement = db().prepare("INSERT INTO techlog_thinned_hours VALUES (?)");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind(1, local_time::to_db(hour)));
    ASSERT_TRUE(statement->execute());
  }

  // Reads the marks back as text in hour order, so a whole list can be compared at once. A failed
  // query is recorded as a test failure and gives an empty list.
  std::vector<std::string> marks() {
    std::vector<std::string> out;
    auto result = db().query("SELECT hour FROM techlog_thinned_hours ORDER BY hour");
    EXPECT_TRUE(result);
    for (std::uint64_t row = 0; result && row < result->row_count(); ++row) {
      out.push_back(local_time::text(local_time::from_db(*result->timestamp(0, row))));
    }
    return out;
  }

  // Runs the joint prune-and-thin step with no prune boundary, so thinning below the bound is the
  // one job left. The callback lets the pass run to its end.
  std::expected<prune::PruneFinished, prune::JobError> thin_below(local_time::LocalDateTime bound) {
    return prune::prune_and_thin(
        context_, token_, db(), {std::nullopt, bound}, [](std::string_view) { return Pause::go_on; }, stats_);
  }

  std::optional<duckdb::Connection> connection_;
  long_op::manager::CancelToken token_;
  // A pass sets the thinning counts afresh instead of adding to them: the table test expects one
  // thinned hour after every case.
  long_op::IndexStats stats_;
};

TEST_F(ThinTest, KeepRuleTable) {
  struct Case {
    std::string name;
    std::uint64_t duration_us;
    std::string props;
    bool stays;
  };
  // The rows pin the edges of the rule. A DBMSSQL event of 999'999 us goes and one of 1'000'000 us
  // stays; a TLOCK stays when WaitConnections is not empty, while a CALL with the same property
  // goes.
  const std::vector<Case> cases{
      {"EXCP", 1, "{}", true},
      {"EXCPCNTX", 1, "{}", true},
      {"QERR", 1, "{}", true},
      {"TDEADLOCK", 1, "{}", true},
      {"TTIMEOUT", 1, "{}", true},
      {"ATTN", 1, "{}", true},
      {"PROC", 1, "{}", true},
      {"ADMIN", 1, "{}", true},
      {"LEAKS", 1, "{}", true},
      {"MEM", 1, "{}", true},
      {"CALL", 1, "{}", false},
      {"DBMSSQL", 999'999, "{}", false},
      {"DBMSSQL", 1'000'000, "{}", true},
      {"TLOCK", 1, R"({"WaitConnections":"12"})", true},
      {"TLOCK", 1, R"({"WaitConnections":""})", false},
      {"TLOCK", 1, R"({"Regions":"x"})", false},
      {"CALL", 1, R"({"WaitConnections":"12"})", false},
  };
  for (const auto& c : cases) {
    // The marks have to go along with the events. All cases use the hour 10:00, and a mark left by
    // the previous case would make the next pass skip it.
    ASSERT_TRUE(db().query("DELETE FROM techlog_events; DELETE FROM techlog_thinned_hours;"));
    insert(db(), {Event{at(2024, 5, 21, 10, 5), c.name, c.duration_us, "rphost_1", "24052110.log", c.props}});
    ASSERT_TRUE(thin_below(at(2024, 5, 21, 11)));
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM techlog_events"), c.stays ? 1 : 0) << c.name << " " << c.props;
    EXPECT_EQ(stats_.thinned_hours, 1u);
    EXPECT_EQ(stats_.thinned_events, c.stays ? 0u : 1u);
  }
}

TEST_F(ThinTest, PassThinsUnmarkedHoursOnceAndCountsThem) {
  mark(at(2024, 5, 21, 5));  // below the earliest event: cleaned up
  mark(at(2024, 5, 21, 12));
  insert(db(), {
                   {at(2024, 5, 21, 10, 1), "CALL"},
                   {at(2024, 5, 21, 10, 2), "EXCP"},
                   {at(2024, 5, 21, 10, 3), "SCALL"},
                   {at(2024, 5, 21, 11, 0), "EXCP"},   // nothing to delete, still counted
                   {at(2024, 5, 21, 12, 30), "CALL"},  // marked earlier: stays unthinned
                   {at(2024, 5, 21, 13, 30), "CALL"},  // at the bound's hour: stays
               });
  // The bound 13:45 counts as the start of its hour, so the 13:30 event stays. Hours 10 and 11 are
  // thinned, CALL and SCALL go, and four events remain: 10:02, 11:00, 12:30 and 13:30.
  ASSERT_TRUE(thin_below(at(2024, 5, 21, 13, 45)));
  EXPECT_EQ(stats_.thinned_hours, 2u);
  EXPECT_EQ(stats_.thinned_events, 2u);
  EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM techlog_events"), 4);
  EXPECT_EQ(marks(), (std::vector<std::string>{"2024-05-21 10:00:00", "2024-05-21 11:00:00", "2024-05-21 12:00:00"}));
  EXPECT_EQ(lines_, std::vector<std::string>{"thinning below 2024-05-21 13:45:00 (only important events stay) in 0 ms, "
                                             "hours done: 2, events removed: 2; remaining hours below the boundary: "
                                             "0; completed"});

  // Late events in a thinned hour are not thinned again.
  insert(db(), {{at(2024, 5, 21, 10, 50), "CALL"}});
  // Drops the first pass's line, so the comparison below sees the second pass alone.
  lines_.clear();
  ASSERT_TRUE(thin_below(at(2024, 5, 21, 13, 45)));
  EXPECT_EQ(stats_.thinned_hours, 0u);
  EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM techlog_events"), 5);
  EXPECT_EQ(lines_, std::vector<std::string>{"thinning below 2024-05-21 13:45:00 (only important events stay) in 0 ms, "
                                             "hours done: 0, events removed: 0; remaining hours below the boundary: "
                                             "0; completed"});
}

// With no events there is no earliest hour to compare marks with, so the 05:00 mark survives here,
// unlike in the test above.
TEST_F(ThinTest, MarksOfAnEmptiedIndexStay) {
  mark(at(2024, 5, 21, 5));
  ASSERT_TRUE(thin_below(at(2024, 5, 21, 13)));
  EXPECT_EQ(marks(), std::vector<std::string>{"2024-05-21 05:00:00"});
}

TEST_F(ThinTest, FirstHourInSkipsRunsOfThinnedHours) {
  insert(db(),
         {{at(2024, 5, 21, 10, 30)}, {at(2024, 5, 21, 11, 30)}, {at(2024, 5, 21, 12, 30)}, {at(2024, 5, 21, 14, 30)}});
  // Hour 13 is marked but holds no events; the run 11 to 13 must be crossed in one search all the
  // same.
  const thin::ThinnedHours thinned{at(2024, 5, 21, 11), at(2024, 5, 21, 12), at(2024, 5, 21, 13)};
  struct Case {
    std::optional<local_time::LocalDateTime> cursor;
    local_time::LocalDateTime bound;
    std::optional<local_time::LocalDateTime> expected;
  };
  // Without a cursor the search starts at the earliest event, hour 10. From 11 it passes the
  // marked run and finds 14, but a bound of 14 excludes that hour. A cursor past the last event,
  // or past the bound, finds nothing.
  const std::vector<Case> cases{
      {std::nullopt, at(2024, 5, 21, 16), at(2024, 5, 21, 10)},
      {at(2024, 5, 21, 11), at(2024, 5, 21, 16), at(2024, 5, 21, 14)},
      {at(2024, 5, 21, 11), at(2024, 5, 21, 14), std::nullopt},
      {at(2024, 5, 21, 15), at(2024, 5, 21, 16), std::nullopt},
      {at(2024, 5, 21, 17), at(2024, 5, 21, 16), std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = thin::first_hour_in(db(), thinned, c.cursor, c.bound);
    // Finding no hour is a successful result holding an empty optional, not an error.
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.expected);
  }
}

TEST_F(ThinTest, StopTellsTheRemainingUnmarkedHours) {
  mark(at(2024, 5, 21, 12));
  insert(db(), {{at(2024, 5, 21, 10), "CALL"},
                {at(2024, 5, 21, 11), "CALL"},
                {at(2024, 5, 21, 12), "CALL"},
                {at(2024, 5, 21, 13), "CALL"}});
  unsigned checks = 0;
  // The third call of the callback stops the pass, at which point hour 10 is done and its one CALL
  // is removed.
  auto pass = thin::thin_pass(db(), at(2024, 5, 21, 14), [&] { return ++checks == 3 ? Pause::stop : Pause::go_on; });
  ASSERT_TRUE(pass);
  EXPECT_TRUE(std::holds_alternative<prune::PassStopped>(pass->outcome));
  EXPECT_EQ(pass->hours, 1u);
  EXPECT_EQ(pass->events, 1u);
  // Hours 11 and 13 are left; 12 is marked.
  EXPECT_EQ(pass->remaining, 2u);
}

// Without the marks table the pass cannot tell which hours are done, so it removes nothing. The
// call itself still succeeds; the failure shows up in the log line.
TEST_F(ThinTest, MarkReadFailureFailsBeforeTheFirstHour) {
  ASSERT_TRUE(db().query("DROP TABLE techlog_thinned_hours"));
  ASSERT_TRUE(thin_below(at(2024, 5, 21, 13)));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(
      lines_[0].starts_with("thinning below 2024-05-21 13:00:00 (only important events stay) failed in 0 ms, "
                            "nothing removed: "))
      << lines_[0];
}

}  // namespace
}  // namespace qel_techlog_server::indexer
