// The split of a run's time into database time, managed-lock wait and 1C
// code time, and its clamping.
#include <gtest/gtest.h>

#include "grouping_rows.hpp"

namespace qel_techlog_server::testing {
namespace {

// The times are microseconds of one run, while `clamped` is the counter of the whole grouping
// result. A failed comparison prints as, for example, `60/30/10 clamped 0`.
struct Split {
  std::uint64_t sql, lock, code, clamped;
  friend bool operator==(const Split&, const Split&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Split& s) {
    return out << s.sql << "/" << s.lock << "/" << s.code << " clamped " << s.clamped;
  }
};

// The rows must form exactly one run. ASSERT cannot be used in a function that returns a value, so
// after a failed EXPECT the empty result is caught by hand before `runs[0]` is read.
Split split_of(const Rows& rows) {
  const auto result = rows.group();
  EXPECT_EQ(result.runs.size(), 1U);
  if (result.runs.empty()) return {};
  const auto& run = result.runs[0];
  return {run.sql_us, run.lock_us, run.code_us, result.clamped};
}

// A working call of `duration_us` ending at 10:00:10 and its children, each
// (kind, end offset before the call's end, duration).
struct Child {
  OperationEventKind kind;
  // Counted back from the call's end, so 0 means both end together; 3 s here with a duration of 1
  // s covers 10:00:06 to 10:00:07.
  std::int64_t before_end_us;
  std::int64_t duration_us;
  Props props = {};
};

Rows call_with(std::int64_t duration_us, const std::vector<Child>& children) {
  Rows rows;
  const auto end = at_us("10:00:10");
  for (const auto& child : children) rows.add_at(child.kind, end - child.before_end_us, child.duration_us, child.props);
  rows.add_at(OperationEventKind::CALL, end, duration_us, {{"IName", "IContext"}, {"MName", "call"}});
  return rows;
}

TEST(GroupingTiming, SplitsAndClamps) {
  using K = OperationEventKind;
  struct Case {
    std::string_view name;
    std::int64_t duration;
    std::vector<Child> children;
    Split split;
  };
  // Database time is taken first, locks get what it leaves, and code gets the rest: 80 and 30 in a
  // call of 100 give 80, 20 and 0. Cutting both parts still counts as one clamp. Queries that
  // overlap or touch are not summed: 7–8 s followed by 8–9 s gives one second, while 6–7 s and 8–9
  // s give two. Lock waits are summed even when they cover the same second.
  const std::vector<Case> cases = {
      {"database and locks beyond the duration", 100, {{K::SDBL, 0, 150}, {K::TLOCK, 0, 30}}, {100, 0, 0, 1}},
      {"within the duration", 100, {{K::SDBL, 0, 60}, {K::TLOCK, 0, 30}}, {60, 30, 10, 0}},
      {"locks cut to what the database leaves", 100, {{K::DBMS, 0, 80}, {K::TLOCK, 0, 30}}, {80, 20, 0, 1}},
      {"a DBMS statement inside its SDBL query", 10 * second_us,
       {{K::DBMS, 6 * 100'000, 3 * 100'000}, {K::SDBL, 5 * 100'000, 5 * 100'000}},  // 9.1–9.4 inside 9.0–9.5
       {500'000, 0, 9'500'000, 0}},
      {"queries one after another", 10 * second_us,
       {{K::SDBL, 3 * second_us, second_us}, {K::DBMS, second_us, second_us}},
       {2 * second_us, 0, 8 * second_us, 0}},
      {"a query ending where the later one starts adds nothing", 10 * second_us,
       {{K::SDBL, 2 * second_us, second_us}, {K::SDBL, second_us, second_us}},
       {second_us, 0, 9 * second_us, 0}},
      {"wrapper rows are no database time", 10 * second_us,
       {{K::SDBL, 0, 5 * second_us, {{"Func", "Transaction"}}}, {K::SDBL, 0, second_us, {{"Func", "HoldConnection"}}}},
       {0, 0, 10 * second_us, 0}},
      {"locks add up", 10 * second_us, {{K::TLOCK, 0, second_us}, {K::TLOCK, 0, second_us}},
       {0, 2 * second_us, 8 * second_us, 0}},
      {"no children", 10 * second_us, {}, {0, 0, 10 * second_us, 0}},
      {"a call of no duration", 0, {{K::SDBL, 0, 5}}, {0, 0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_of(call_with(c.duration, c.children)), c.split) << c.name;
}

// The run lasts 7 s, from the start of the begin call to the end of the commit. One second of
// query and half a second of lock wait leave 5.5 s of code, which includes the idle second between
// the first two calls.
TEST(GroupingTiming, ASpanAddsTheTimesOfAllItsCalls) {
  Rows rows;
  rows.db_call("10:00:01", second_us, "beginTransaction")
      .add(OperationEventKind::SDBL, "10:00:03", second_us)
      .db_call("10:00:04", 2 * second_us, "work")
      .add(OperationEventKind::TLOCK, "10:00:05", 500'000)
      .db_call("10:00:06", 2 * second_us, "work")
      .db_call("10:00:07", second_us, "commitTransaction");
  // From 10:00:00 to 10:00:07.
  EXPECT_EQ(split_of(rows), (Split{second_us, 500'000, 5'500'000, 0}));
}

TEST(GroupingTiming, SumsSaturateInsteadOfOverflowing) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  Rows rows;
  rows.add_at(OperationEventKind::SDBL, at_us("10:00:10"), max)
      .add_at(OperationEventKind::TLOCK, at_us("10:00:10"), max)
      .add_at(OperationEventKind::TLOCK, at_us("10:00:10"), max)
      .add_at(OperationEventKind::CALL, at_us("10:00:10"), max, {{"IName", "I"}});
  const auto result = rows.group();
  ASSERT_EQ(result.runs.size(), 1U);
  const auto& run = result.runs[0];
  // The call starts `max` before its end, which makes the start negative. Subtracting as unsigned
  // gives the distance without signed overflow, and the three parts must add up to exactly that,
  // although the two lock waits alone exceed the signed range.
  const auto duration = static_cast<std::uint64_t>(run.end) - static_cast<std::uint64_t>(run.start);
  EXPECT_EQ(run.sql_us + run.lock_us + run.code_us, duration);
  EXPECT_EQ(result.clamped, 1U);
}

}  // namespace
}  // namespace qel_techlog_server::testing
