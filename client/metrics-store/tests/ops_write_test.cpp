/*
 * Checks how operation hours reach the store. Each test opens a store, writes through
 * write_operation_hour or write_ops_hours_and_meta, then reads the tables back with SQL. The first
 * call replaces a stored hour, while the second folds into it and carries meta updates along. Both
 * turn away hours that the day merge marks already cover.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ops_fixture.hpp"
#include "qel_metrics_store/ops.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::ops_write {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using testing::hour_of;
using testing::stats;

constexpr std::int64_t kHour = 1'704'067'200;

class OpsWriteTest : public testing::StoreTest {
 protected:
  void SetUp() override { store_ = std::make_unique<MetricsStore>(open()); }
  // The text leaves out the hour, so the same operation in two hours shows as two equal entries.
  // An empty ops_1h reads as "".
  std::string hours() {
    return scalar(*store_, "SELECT group_concat(line, ',') FROM (SELECT k.operation || '=' || h.op_count AS line FROM ops_1h h "
                           "JOIN ops_keys k ON k.id = h.op_id ORDER BY h.ts, k.operation)");
  }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(OpsWriteTest, SecondWriteOfAnHourReplacesItWhole) {
  ASSERT_TRUE(write_operation_hour(*store_, hour_of(kHour, {stats("a", {10}), stats("b", {20, 30})})));
  // The second write names only b with one duration, so a disappears and b drops from 2 to 1
  // instead of growing to 3.
  const auto counts = write_operation_hour(*store_, hour_of(kHour, {stats("b", {5})}));
  ASSERT_TRUE(counts) << to_string(counts.error());
  EXPECT_EQ(counts->operations, 1U);
  EXPECT_EQ(hours(), "b=1");
  EXPECT_EQ(write_operation_hour(*store_, hour_of(kHour, {})).value().operations, 0U);
  EXPECT_EQ(hours(), "");
}

TEST_F(OpsWriteTest, HoursOfMergedDaysAreRefusedWithAWarning) {
  // The mark is an exclusive bound: the hour starting at kHour lies before it and is refused,
  // while the one starting exactly at kHour + 3600 is still written below.
  ASSERT_TRUE(ops::write_day_merge_marks(*store_, kHour + 3600, 0));
  ScopedCapture capture;
  const auto counts = write_operation_hour(*store_, hour_of(kHour, {stats("a", {10})}));
  // A refusal is a successful result with zero operations, so callers must look at the counts, not
  // only at the error.
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->operations, 0U);
  EXPECT_EQ(hours(), "");
  EXPECT_EQ(capture->with_target("qel_metrics_store::ops_write").size(), 1U);
  const OperationHour both[] = {hour_of(kHour, {stats("a", {1})}, "bsp"), hour_of(kHour + 3600, {stats("a", {1})}, "bsp")};
  // One refused hour does not hold back the rest of the call: the other hour and this meta value
  // are still stored.
  const MetaUpdate update{false, "bsp.targets.base", "{}"};
  const auto merged = write_ops_hours_and_meta(*store_, both, std::span(&update, 1)).value();
  EXPECT_EQ(merged.refused, 1U);
  EXPECT_EQ(merged.written, 1U);
  EXPECT_EQ(store_->meta_get("bsp.targets.base").value(), "{}");
}

TEST_F(OpsWriteTest, CallsGoInTimeOrderInBatchesOfAThousand) {
  OperationHour hour = hour_of(kHour, {stats("b", {1}), stats("a", {1})});
  hour.with_calls = true;
  for (int i = 0; i < 2500; ++i) {
    auto& entry = hour.operations[static_cast<std::size_t>(i % 2)];
    // Times fall as i grows and calls alternate between b and a, so the writer has to order across
    // operations. Every third i from 0 to 2499 has no user, which gives 834 null rows; the rest
    // share u1 and u2.
    entry.calls.push_back(RawCall{kHour + 2499 - i, i, i % 3 == 0 ? std::nullopt : std::optional<std::string>("u" + std::to_string(i % 3)),
                                  std::nullopt, std::nullopt, std::nullopt});
  }
  const auto counts = write_operation_hour(*store_, hour).value();
  EXPECT_EQ(counts.calls, 2500U);
  // Pairs rows with neighbouring ids and counts those where time runs backwards; equal times are
  // allowed.
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM ops_raw a JOIN ops_raw b ON b.id = a.id + 1 WHERE b.ts < a.ts"), "0");
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM ops_users"), "2");
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM ops_raw WHERE user_id IS NULL"), "834");
  // Without calls the stored ones stay.
  ASSERT_TRUE(write_operation_hour(*store_, hour_of(kHour, {stats("a", {1})})));
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM ops_raw"), "2500");
}

TEST_F(OpsWriteTest, KeyOperationHoursFoldIntoTheStoredRow) {
  OperationHourStats first = stats("op", {100, 300});
  first.active_users = 2;
  first.sql_us = 10;
  OperationHourStats second = stats("op", {50});
  second.active_users = 5;
  const OperationHour hours[] = {hour_of(kHour, {first}, "bsp"), hour_of(kHour, {second}, "bsp")};
  ASSERT_TRUE(write_ops_hours_and_meta(*store_, std::span(hours, 1), {}));
  ASSERT_TRUE(write_ops_hours_and_meta(*store_, std::span(hours + 1, 1), {}));
  // Count, sum and extremes combine: 100 + 300 + 50 = 450. Active users give 5, not 2 + 5, and
  // sql_us becomes NULL because only the first write had it.
  EXPECT_EQ(scalar(*store_, "SELECT op_count || '/' || sum_us || '/' || min_us || '/' || max_us || '/' || active_users || '/' ||"
                            " coalesce(sql_us, '-') || '/' || sketch_version FROM ops_1h"),
            "3/450/50/300/5/-/1");
  // The folded sketch must match, byte for byte, one built from all three durations at once.
  // SQLite's hex() prints capitals, hence {:02X}.
  const auto bytes = scalar(*store_, "SELECT hex(sketch) FROM ops_1h");
  Sketch all;
  for (const auto d : {100, 300, 50}) all.add(d);
  std::string expected;
  for (const auto b : all.encode()) expected += fmt::format("{:02X}", b);
  EXPECT_EQ(bytes, expected);
}

TEST_F(OpsWriteTest, StoredSketchThatDoesNotDecodeFailsTheWholeCall) {
  const OperationHour hour = hour_of(kHour, {stats("op", {1})}, "bsp");
  ASSERT_TRUE(write_ops_hours_and_meta(*store_, std::span(&hour, 1), {}));
  // Folding has to decode the stored sketch, so this blob makes the next write of the same hour
  // fail, and the meta update passed with it must not remain.
  exec(*store_, "UPDATE ops_1h SET sketch = x'01'");
  const MetaUpdate update{false, "k", "v"};
  const auto merged = write_ops_hours_and_meta(*store_, std::span(&hour, 1), std::span(&update, 1));
  ASSERT_FALSE(merged);
  EXPECT_TRUE(merged.error().text().starts_with("корзины операции ")) << merged.error().text();
  EXPECT_EQ(store_->meta_get("k").value(), std::nullopt);
}

TEST_F(OpsWriteTest, JsonMetaUpdatesMergeIntoObjects) {
  ASSERT_TRUE(store_->meta_set("j", R"({"a":1,"b":2})"));
  ASSERT_TRUE(store_->meta_set("t", "not json"));
  // The true flag asks for a merge by key: a stays, b becomes 3 and c is added. Stored text that
  // is not JSON gives way to the update.
  const MetaUpdate updates[] = {{true, "j", R"({"b":3,"c":4})"}, {true, "t", R"({"x":1})"}};
  ASSERT_TRUE(write_ops_hours_and_meta(*store_, {}, updates));
  EXPECT_EQ(store_->meta_get("j").value(), R"({"a":1,"b":3,"c":4})");
  EXPECT_EQ(store_->meta_get("t").value(), R"({"x":1})");
}

}  // namespace
}  // namespace qel_metrics_store::ops_write
