/*
 * Checks how measurements become hourly rows per operation, and how operation targets are
 * collected into JSON and read back from the store. Grouping turns each value into microseconds,
 * places it in its UTC hour and notes the user in a register that outlives the call. That register
 * is what lets several files of one hour share a user count. Targets take a separate path: the
 * last one for an operation wins, conflicts go to the log, and reading accepts the stored text
 * whole or fails.
 */
#include <gtest/gtest.h>

#include "history_fixture.hpp"
#include "qel_exec_history/bsp_history/hours.hpp"
#include "qel_exec_history/bsp_history/targets.hpp"
#include "qel_metrics_store/sketch.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_exec_history::bsp_history {
namespace {

using reader::ExportMeasurement;
constexpr std::int64_t kHour = 1'704'067'200;  // 2024-01-01 00:00 UTC

// The value is in seconds but the time is in milliseconds, hence the factor of 1000 on the times
// below.
ExportMeasurement m(std::string op, double value, std::int64_t ms, std::string user = "") {
  return {.operation = std::move(op), .user_name = std::move(user), .value_s = value, .time_ms = ms};
}

class Hours : public ::testing::Test {
 protected:
  qel_platform::testing::FakeRandom random_;
  // Built from random_, which must therefore be declared before it.
  hours::ActiveUserRegister users_{random_};
};

// Weight divides the value only for a long operation with a nonzero weight: 12 s at weight 4 gives
// 3 s, at weight 0 it stays 12 s.
TEST_F(Hours, DurationRules) {
  auto long_m = [](double value, double weight) {
    return ExportMeasurement{.long_op = true, .value_s = value, .weight = weight};
  };
  EXPECT_EQ(hours::duration_us(long_m(12, 4)), 3'000'000u);
  EXPECT_EQ(hours::duration_us(long_m(12, 0)), 12'000'000u);
  EXPECT_EQ(hours::duration_us({.value_s = 12, .weight = 4}), 12'000'000u);
  // Half a microsecond rounds up and anything less becomes 0. Negative values also become 0, and
  // values too large for 64 bits stop at the maximum.
  EXPECT_EQ(hours::duration_us({.value_s = 0.0000004}), 0u);
  EXPECT_EQ(hours::duration_us({.value_s = 0.0000005}), 1u);
  EXPECT_EQ(hours::duration_us({.value_s = -1}), 0u);
  EXPECT_EQ(hours::duration_us({.value_s = 1e300}), UINT64_MAX);
}

// The input is out of order on purpose: hours must come out ascending and operations in byte
// order, "a", "ab", "b".
TEST_F(Hours, GroupsByHourThenOperationBytes) {
  const auto out = hours::group(
      "erp",
      {m("b", 1, (kHour + 300) * 1000), m("a", 1, (kHour + 3599) * 1000), m("ab", 0, kHour * 1000),
       m("b", 2, (kHour + 3540) * 1000), m("a", 1, (kHour + 3600) * 1000), m("x", 1, -1)},
      users_);
  ASSERT_EQ(out.size(), 3u);
  // A time of -1 ms belongs to the hour that starts at -3600, so division must round down, not
  // towards zero.
  EXPECT_EQ(out[0].ts, -3600);
  EXPECT_EQ(out[1].ts, kHour);
  EXPECT_EQ(out[2].ts, kHour + 3600);
  ASSERT_EQ(out[1].operations.size(), 3u);
  EXPECT_EQ(out[1].operations[0].operation, "a");
  EXPECT_EQ(out[1].operations[1].operation, "ab");
  EXPECT_EQ(out[1].operations[2].operation, "b");
  const auto& b = out[1].operations[2];
  EXPECT_EQ(b.op_count, 2);
  EXPECT_EQ(b.sum_us, 3'000'000);
  EXPECT_EQ(b.min_us, 1'000'000);
  EXPECT_EQ(b.max_us, 2'000'000);
  EXPECT_EQ(b.kind, "other");
  EXPECT_EQ(out[1].source, "bsp");
  const auto zero = out[1].operations[1];
  // A zero duration is a real minimum and not a sign of missing data.
  EXPECT_EQ(zero.min_us, 0);
  EXPECT_EQ(zero.max_us, 0);
  qel_metrics_store::Sketch expected;
  expected.add(1'000'000);
  expected.add(2'000'000);
  EXPECT_EQ(b.sketch, expected.encode());
}

// The first call leaves A and B in the register; the second adds C and counts B once, giving 3.
// Measurements without a user name add nobody.
TEST_F(Hours, UsersCountAcrossFilesOfOneHour) {
  hours::group("erp", {m("a", 1, kHour * 1000, "A"), m("a", 1, kHour * 1000, "B")}, users_);
  const auto second = hours::group("erp", {m("a", 1, kHour * 1000, "B"), m("a", 1, kHour * 1000, "C")}, users_);
  EXPECT_EQ(second[0].operations[0].active_users, 3);
  const auto anonymous = hours::group("erp", {m("n", 1, kHour * 1000)}, users_);
  EXPECT_EQ(anonymous[0].operations[0].active_users, 0);
  hours::group("erp", {m("a", 1, (kHour - 3600) * 1000, "A")}, users_);
  // Pruning removes hours before the limit and keeps the limit hour itself.
  hours::prune_active_users(users_, kHour);
  EXPECT_EQ(users_.users("erp", "a", kHour - 3600), 0u);
  EXPECT_EQ(users_.users("erp", "a", kHour), 3u);
}

ExportMeasurement target(std::string op, double t, bool long_op) {
  return {.operation = std::move(op), .target_s = t, .long_op = long_op};
}

// Repeating the same target for "a" logs nothing, while "b" going from 1.5 to 2.0 gives the single
// event. "c" has no target and is left out.
TEST(Targets, LastTargetKeptAndConflictsLogged) {
  qel_observability::testing::ScopedCapture log;
  const std::vector<ExportMeasurement> ms{target("b", 1.5, false), target("a", 5, true), target("b", 2.0, false),
                                          target("a", 5, true), {.operation = "c"}};
  EXPECT_EQ(targets::to_json("erp", ms, false),
            "{\"a\":{\"target_s\":5.0,\"long\":true},\"b\":{\"target_s\":2.0,\"long\":false}}");
  const auto events = log->with_target("qel::bsp_history");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, qel_observability::Level::Warn);
  EXPECT_EQ(events[0].field_text("previous_target_s"), "1.5");
  log->clear();
  // A change of the long flag alone is also a conflict; the last argument lowers its level from
  // Warn to Debug.
  targets::collect("erp", std::vector{target("a", 5, true), target("a", 5, false)}, true);
  EXPECT_EQ(log->with_target("qel::bsp_history").at(0).level, qel_observability::Level::Debug);
  EXPECT_FALSE(targets::to_json("erp", std::vector{ExportMeasurement{.operation = "a"}}, false));
}

class TargetsRead : public testing::StoreTest {
 protected:
  qel_metrics_store::MetricsStore store_ = open_store();
};

// An absent key gives an empty map. Outer spaces, unknown fields and whole-number targets are
// accepted, but one entry without `long` fails the entire read.
TEST_F(TargetsRead, DecodesOrFailsWithValidation) {
  EXPECT_TRUE(targets::read(store_, "erp").value().empty());
  ASSERT_TRUE(store_.meta_set("bsp.targets.erp", " {\"a\":{\"target_s\":2,\"long\":true,\"x\":1}} "));
  EXPECT_EQ(targets::read(store_, "erp").value().at("a"), (targets::Target{2.0, true}));
  ASSERT_TRUE(store_.meta_set("bsp.targets.erp", "{\"a\":{\"target_s\":2}}"));
  const auto bad = targets::read(store_, "erp");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), qel_metrics_store::MetricsStoreError::Kind::Validation);
  EXPECT_EQ(bad.error().text(), "bsp.targets.erp не читается: missing field `long`");
}

}  // namespace
}  // namespace qel_exec_history::bsp_history
