// Calls of a session paired into hold spans and single-call runs, with the
// counters of spans that stay open, are cut or close twice.
#include <gtest/gtest.h>

#include "grouping/operations_sessions.hpp"
#include "grouping_rows.hpp"

namespace qel_techlog_server::testing {
namespace {

// One session's calls written in a line: B begin, C commit, R rollback,
// H begin hold, E end hold, W a working call, S a session service call,
// J a background job, N a call without interface; each ends a second after
// the one before it, from `first`.
Rows session(std::string_view calls, std::string_view first = "10:00:01", Props props = {}) {
  Rows rows;
  auto end = at_us(first);
  for (const char c : calls) {
    Props call = props;
    switch (c) {
      case 'B': call.insert({{"IName", "IDataBaseEx"}, {"MName", "beginTransaction"}}); break;
      case 'C': call.insert({{"IName", "IDataBaseEx"}, {"MName", "commitTransaction"}}); break;
      case 'R': call.insert({{"IName", "IDataBaseEx"}, {"MName", "rollbackTransaction"}}); break;
      case 'H': call.insert({{"IName", "IDataBaseEx"}, {"MName", "beginHoldConnection"}}); break;
      case 'E': call.insert({{"IName", "IDataBaseEx"}, {"MName", "endHoldConnection"}}); break;
      case 'W': call.insert({{"IName", "IContext"}, {"MName", "call"}}); break;
      case 'S': call.insert({{"IName", "IServerInfoBase"}, {"MName", "get"}}); break;
      case 'J': call.insert({{"Func", "Обмен"}, {"Module", "Обмен"}, {"Method", "Выполнить"}}); break;
      case 'N': call.insert({{"Method", "ping"}}); break;
      default: ADD_FAILURE() << c;
    }
    rows.add_at(OperationEventKind::CALL, end, second_us / 2, call);
    end += second_us;
  }
  return rows;
}

struct Counters {
  std::uint64_t open_spans = 0, cut_spans = 0, stray_closes = 0;
  friend bool operator==(const Counters&, const Counters&) = default;
};

Counters counters(const ops::GroupingResult& result) {
  return {result.open_spans, result.cut_spans, result.stray_closes};
}

// Each run as the number of its calls: the span of a begin to the end of
// its commit covers whole seconds.
std::vector<std::int64_t> run_lengths(const ops::GroupingResult& result) {
  std::vector<std::int64_t> out;
  for (const auto& run : result.runs) out.push_back((run.end - run.start + second_us / 2) / second_us);
  return out;
}

TEST(GroupingSessions, HoldsPairIntoRuns) {
  struct Case {
    std::string_view calls;
    std::vector<std::int64_t> runs;  // calls per run
    Counters counted;
  };
  const std::vector<Case> cases = {
      {"BWWC", {4}, {}},
      {"BBCC", {4}, {}},
      {"BBC", {}, {1, 0, 0}},
      {"HWE", {3}, {}},
      {"BWR", {3}, {}},
      {"WW", {1, 1}, {}},
      {"WCW", {1}, {0, 1, 0}},        // a close without a begin cuts the runs before it
      {"BCC", {2}, {0, 0, 1}},        // a second close after a begin is stray
      {"BCWC", {2, 1}, {0, 0, 1}},
      {"SNW", {1}, {}},               // service and interface-less calls make no runs outside a span
      {"BSNC", {4}, {}},              // inside a span every call is part of it
      {"J", {1}, {}},
      {"BJC", {3}, {}},
      {"WBW", {1}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto result = session(c.calls).group();
    EXPECT_EQ(run_lengths(result), c.runs) << c.calls;
    EXPECT_EQ(counters(result), c.counted) << c.calls;
  }
}

TEST(GroupingSessions, ASpanRunCoversItsCalls) {
  auto rows = session("BWWC");
  const auto result = rows.group();
  ASSERT_EQ(result.runs.size(), 1U);
  EXPECT_EQ(result.runs[0].start, at_us("10:00:00.5"));
  EXPECT_EQ(result.runs[0].end, at_us("10:00:04"));
  EXPECT_EQ(result.runs[0].operation->rule, ops::OperationRule::query);
  EXPECT_EQ(result.runs[0].operation->key, "Без кода 1С: запрос к ?");
}

TEST(GroupingSessions, ABackgroundJobThatBeginsATransaction) {
  const Props job_begin = {{"Func", "Обмен"}, {"IName", "IDataBaseEx"}, {"MName", "beginTransaction"}};
  // Outside a span it is a run of its own and opens nothing.
  Rows alone;
  alone.call("10:00:01", 10, job_begin);
  auto result = alone.group();
  EXPECT_EQ(result.runs.size(), 1U);
  EXPECT_EQ(counters(result), Counters{});
  // Inside a span it opens a nested pair: one commit is not enough.
  auto nested = session("B");
  nested.call("10:00:02", 10, job_begin);
  nested.db_call("10:00:03", 10, "commitTransaction");
  result = nested.group();
  EXPECT_TRUE(result.runs.empty());
  EXPECT_EQ(counters(result), (Counters{1, 0, 0}));
}

TEST(GroupingSessions, WindowEdges) {
  // A single call ending exactly at `to` is the next window's.
  EXPECT_TRUE(session("W", "11:00:00").group().runs.empty());
  EXPECT_EQ(session("W", "10:00:00").group().runs.size(), 1U);
  // A span whose begin ended before the window and whose commit ended in
  // it: one run starting before `from`.
  const auto across = session("BWC", "09:59:59").group();
  ASSERT_EQ(across.runs.size(), 1U);
  EXPECT_LT(across.runs[0].start, at_us("10:00:00"));
  // A span still open at the end of the window.
  EXPECT_EQ(counters(session("BW", "10:59:59").group()), (Counters{1, 0, 0}));
}

TEST(GroupingSessions, ACloseBeforeTheWindowDropsButDoesNotCount) {
  auto rows = session("WC", "09:58:00");  // both in the read margin
  rows.db_call("10:00:05", 10, "call");
  const auto result = rows.group();
  EXPECT_EQ(counters(result), Counters{});
  EXPECT_EQ(result.runs.size(), 1U);

  // The same with the close in the window drops the earlier run and counts.
  auto in_window = session("WWC", "09:59:59");
  const auto cut = in_window.group();
  EXPECT_EQ(counters(cut), (Counters{0, 1, 0}));
  EXPECT_TRUE(cut.runs.empty());
}

TEST(GroupingSessions, SessionsAcrossTheHourBoundary) {
  // A transaction begun in one window and committed in the next belongs to
  // the later one; the earlier window counts it as open.
  // Each window is given the rows read for it, which end at its `to`.
  const auto first_hour = session("BW", "10:59:58").group("10:00:00", "11:00:00");
  const auto rows = session("BWWC", "10:59:58");
  EXPECT_TRUE(first_hour.runs.empty());
  EXPECT_EQ(first_hour.open_spans, 1U);
  const auto second_hour = rows.group("11:00:00", "12:00:00");
  ASSERT_EQ(second_hour.runs.size(), 1U);
  EXPECT_EQ(second_hour.runs[0].start, at_us("10:59:57.5"));
  EXPECT_EQ(second_hour.open_spans, 0U);
  // Each window counts only its own calls, the whole span still one run.
  EXPECT_EQ(first_hour.calls, 2U);
  EXPECT_EQ(second_hour.calls, 2U);
}

TEST(GroupingSessions, EqualEndsKeepCallListOrder) {
  Rows rows;
  rows.db_call("10:00:01", 10, "beginTransaction").db_call("10:00:02", 10, "commitTransaction");
  rows.db_call("10:00:02", 10, "work");
  // The commit comes first in the call list, so the work call ends no span
  // and makes a run of its own.
  const auto result = rows.group();
  EXPECT_EQ(result.runs.size(), 2U);
}

TEST(GroupingSessions, HoldMarks) {
  struct Case {
    Props props;
    ops::sessions::HoldMark mark;
  };
  using ops::sessions::HoldMark;
  const std::vector<Case> cases = {
      {{{"IName", "IDataBaseEx"}, {"MName", "beginHoldConnection"}}, HoldMark::Open},
      {{{"IName", "IDataBaseEx"}, {"MName", "rollbackTransaction"}}, HoldMark::Close},
      {{{"IName", "IDataBaseEx"}, {"MName", "begintransaction"}}, HoldMark::None},
      {{{"IName", "IDataBaseEx"}}, HoldMark::None},
      {{{"MName", "beginTransaction"}}, HoldMark::None},
      {{{"IName", "IDataBaseEx.beginTransaction"}, {"MName", ""}}, HoldMark::None},
  };
  for (const auto& c : cases) {
    Rows rows;
    rows.call("10:00:00", 1, c.props);
    EXPECT_EQ(ops::sessions::hold_mark(rows.rows()[0]), c.mark);
  }
}

}  // namespace
}  // namespace qel_techlog_server::testing
