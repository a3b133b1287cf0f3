/*
 * Follows an hour of operations from the JSON answer to the stored rows: parse_answer checks the
 * shape, operation_rows sums up the calls, and write_operations stores the result with its series,
 * counts and rules version. The tests on rows need no store, while those based on OpsTest write to
 * a real one and check it with SQL. Numbers arrive unsigned and are stored signed, and call times
 * arrive as text, so the limits of both conversions are covered here.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "ops_fixture.hpp"
#include "qel_exec_history/ops_history/rows.hpp"
#include "qel_exec_history/ops_history/techlog_source.hpp"
#include "qel_exec_history/ops_history/writer.hpp"

namespace qel_exec_history::testing {
namespace {

constexpr std::int64_t kOpsWriterHour = 1'704'067'200;  // 2024-01-01 00:00 UTC

// Gives the operations of the first infobase; a bad answer or an empty list of infobases throws
// and so fails the test.
std::vector<ops::OperationAnswer> operations_of(const ops::Json& a) {
  return ops::source::parse_answer(a).value().infobases.at(0).operations;
}

// Reads the first column of the first row as an integer. It is meant for COUNT queries, which give
// one row even when nothing matches.
std::int64_t count_rows(ops::OpsRunner& r, const char* sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(r.store.connection(), sql, -1, &s, nullptr);
  sqlite3_step(s);
  const auto n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return n;
}

class OpsRows : public ::testing::Test {
 protected:
  // Calls' ends are read in the machine's zone, as the server writes them.
  std::string local(std::int64_t t) { return qel_exec_core::format_local_time(t).value(); }
};

TEST_F(OpsRows, CatchAllRuleHasNoSketchAndNoRawCalls) {
  const auto ops_list = operations_of(answer("erp", {operation("x", "call", {call(5, "a"), call(7, "DefUser"), call(9)}),
                                                     operation("empty", "query", {})}));
  // The operation without calls gives no row, so one row is left of two operations.
  const auto rows = ops::answer::operation_rows(ops_list, kOpsWriterHour, true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].op_count, 3);
  // The three durations add up: 5 + 7 + 9 = 21.
  EXPECT_EQ(rows[0].sum_us, 21);
  EXPECT_EQ(rows[0].min_us, 5);
  EXPECT_EQ(rows[0].max_us, 9);
  // Only "a" is counted. DefUser and the call without a user are not people at work.
  EXPECT_EQ(rows[0].active_users, 1);
  EXPECT_EQ(rows[0].sql_us, 3);
  // For an operation of kind "call", neither raw calls nor a filled sketch is kept, although the
  // last argument above asks for calls; the sums are still complete.
  EXPECT_TRUE(rows[0].calls.empty());
  EXPECT_EQ(rows[0].sketch, qel_metrics_store::Sketch{}.encode());
}

TEST_F(OpsRows, RawCallsKeepUsersAndLandInsideTheHour) {
  // Parsed with the machine's zone, the same as the ends of the calls, so the expected values hold
  // in any zone.
  const std::int64_t hour = qel_exec_core::parse_local_time("2024-03-10T10:00:00").value();
  // The fraction of a second is dropped, and a space may stand in place of the T: 10:15:30 is 930
  // seconds into the hour. Text that isn't a full time falls back to the start of the hour. An end
  // before the hour moves to its start and one after it to its last second, 3599, so that no call
  // leaves its hour.
  const std::vector<std::pair<std::string, std::int64_t>> ends{{"2024-03-10T10:15:30.123456", hour + 930},
                                                               {"2024-03-10 10:15:30", hour + 930},
                                                               {"10:15", hour},
                                                               {"2024-03-10T09:59:59.5", hour},
                                                               {"2024-03-10T11:00:01", hour + 3599}};
  std::vector<ops::Json> calls;
  for (const auto& [end, ts] : ends) calls.push_back(call(1, "DEFUSER", end));
  calls.push_back(call(1, ""));
  const auto rows = ops::answer::operation_rows(operations_of(answer("erp", {operation("x", "query", calls)})), hour, true);
  ASSERT_EQ(rows.at(0).calls.size(), ends.size() + 1);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(rows[0].calls[i].ts, ends[i].second) << ends[i].first;
    EXPECT_EQ(rows[0].calls[i].user, "DEFUSER");
  }
  // An empty user is stored as absent, while DEFUSER keeps its name in the raw call but isn't
  // counted as active.
  EXPECT_FALSE(rows[0].calls.back().user);
  EXPECT_EQ(rows[0].active_users, 0);
}

TEST_F(OpsRows, HugeDurationsStickAtTheSignedLimit) {
  const auto rows = ops::answer::operation_rows(
      operations_of(answer("erp", {operation("x", "query", {call(UINT64_MAX), call(UINT64_MAX)})})), kOpsWriterHour, false);
  // Each duration alone is already above the signed limit. Both the conversion and the addition
  // stop at INT64_MAX, where a plain cast would give -1.
  EXPECT_EQ(rows.at(0).sum_us, INT64_MAX);
  EXPECT_EQ(rows[0].max_us, INT64_MAX);
}

TEST_F(OpsTest, RulesChangeWritesOneMomentAndTheNewVersion) {
  auto& r = runner();
  const std::vector<InfobaseEntry> bases{{"erp", "erp"}};
  auto hour_of = [&](const std::string& rules) {
    return std::vector<ops::Answer>{ops::source::parse_answer(answer("erp", {operation("x", "query", {call(5, "a")})}, rules)).value()};
  };
  // The first version has nothing to be compared with, so it is stored without a moment.
  auto first = ops::runner::write_operations(r, bases, hour_of("r1"), kOpsWriterHour, true, true);
  ASSERT_TRUE(first) << to_string(first.error());
  EXPECT_EQ(*first, (ops::WriteCounts{1, 1, 1}));
  EXPECT_EQ(meta("ops.history.rules_version"), "r1");
  // Writes the same hour again under the same rules, which must add no moment and no second point.
  ASSERT_TRUE(ops::runner::write_operations(r, bases, hour_of("r1"), kOpsWriterHour, true, true));
  EXPECT_EQ(count_rows(r, "SELECT COUNT(*) FROM moments"), 0);
  // A new version in the next hour gives one moment that names both versions, and the stored
  // version moves to r2.
  ASSERT_TRUE(ops::runner::write_operations(r, bases, hour_of("r2"), kOpsWriterHour + 3600, false, true));
  EXPECT_EQ(count_rows(r, "SELECT COUNT(*) FROM moments WHERE kind = 'ops_rules_change' AND title = "
                          "'Правила разбора техжурнала сменились: r1 → r2'"),
            1);
  EXPECT_EQ(meta("ops.history.rules_version"), "r2");
  // Autocommit is on again, so no transaction was left open by the writes.
  EXPECT_EQ(sqlite3_get_autocommit(r.store.connection()), 1);
  // Three writes, but two distinct hours, so there are two points.
  EXPECT_EQ(count_rows(r, "SELECT COUNT(*) FROM points_1h p JOIN series s ON s.id = p.series_id "
                          "WHERE s.name = 'techlog.erp.active_users' AND p.avg_value = 1"),
            2);
}

TEST_F(OpsTest, EmptyHourWritesNothingButCounts) {
  auto& r = runner();
  const auto counts = ops::runner::write_operations(r, {}, {}, kOpsWriterHour, true, true);
  ASSERT_TRUE(counts);
  // The hour itself is counted even when it brings no rows. With no answer there is no rules
  // version to store either.
  EXPECT_EQ(*counts, (ops::WriteCounts{1, 0, 0}));
  EXPECT_FALSE(meta("ops.history.rules_version"));
}

TEST(OpsAnswer, RequiredMembersAndUnsignedNumbers) {
  EXPECT_FALSE(ops::source::parse_answer(ops::Json::parse(R"({"rules_version":"1"})")));
  // Negative and fractional durations are refused rather than converted, and one such call makes
  // the whole answer bad.
  for (const ops::Json& duration : {ops::Json(-1), ops::Json(1.5)}) {
    auto a = answer("erp", {operation("x", "query", {call(1)})});
    a["infobases"][0]["operations"][0]["calls"][0]["duration_us"] = duration;
    const auto bad = ops::source::parse_answer(a);
    ASSERT_FALSE(bad) << duration;
    EXPECT_EQ(bad.error().kind, ops::SourceError::Kind::BadAnswer);
  }
}

}  // namespace
}  // namespace qel_exec_history::testing
