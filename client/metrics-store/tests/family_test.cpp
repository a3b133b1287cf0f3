/*
 * Tests reading a family of series as one table: which names match, how rows are ordered and
 * limited, and how the period is split into columns. Each test writes a few raw points by SQL and
 * reads them back through read_family.
 */
#include <gtest/gtest.h>

#include "qel_metrics_store/family.hpp"
#include "qel_metrics_store/write.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::family {
namespace {

// A whole hour, so column starts need no flooring in the tests that use it.
constexpr std::int64_t kHour = 1'704'067'200;

class FamilyTest : public testing::StoreTest {
 protected:
  void SetUp() override { store_ = std::make_unique<MetricsStore>(open()); }
  // Adds one series with a single point 5 s into the hour, so its mean equals the given value.
  std::int64_t core(const std::string& segment, double value) {
    const auto id = ensure_series(*store_, "cpu.core." + segment, "%", "os").value();
    exec(*store_, "INSERT INTO points_raw VALUES (" + std::to_string(id) + ", " + std::to_string(kHour + 5) + ", " +
                      std::to_string(value) + ")");
    return id;
  }
  std::vector<std::string> names(const FamilyTable& table) {
    std::vector<std::string> out;
    for (const auto& row : table.rows) out.push_back(row.name.substr(std::string("cpu.core.").size()));
    return out;
  }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(FamilyTest, NumberedCapturesSortNumericallyAndOthersAfter) {
  for (const char* segment : {"10", "2", "+7", "007", "-1", "3a", "", "0"}) core(segment, 1);
  const auto table = read_family(*store_, "cpu.core.{}", kHour, kHour + 3600, 10, 64, 96).value();
  // Plain digits and a leading plus count as numbers, so +7 and 007 both rank as 7, ahead of 10.
  // The empty segment, -1 and 3a are not numbers here and follow in text order.
  EXPECT_EQ(names(table), (std::vector<std::string>{"0", "2", "+7", "007", "10", "", "-1", "3a"}));
  // 3600 s over at most 96 columns would be 37.5 s, and the step comes out as 60 s, hence 60
  // columns.
  EXPECT_EQ(table.col_step_s, 60);
  EXPECT_EQ(table.step_s, 10);
  EXPECT_EQ(table.col_ts.size(), 60U);
}

TEST_F(FamilyTest, RowLimitKeepsTheLargestMeansButTheBandCoversAll) {
  for (int i = 0; i < 12; ++i) core(std::to_string(i), i);
  const auto table = read_family(*store_, "cpu.core.{}", kHour, kHour + 3600, 10, 8, 96).value();
  EXPECT_EQ(table.rows_total, 12U);
  EXPECT_TRUE(table.rows_truncated);
  // The eight largest means, 4 to 11, are kept and then shown in numeric order.
  EXPECT_EQ(names(table), (std::vector<std::string>{"4", "5", "6", "7", "8", "9", "10", "11"}));
  ASSERT_EQ(table.band.size(), 1U);
  // The band still covers all twelve series: lowest 0, mean 66 / 12 = 5.5, highest 11.
  EXPECT_EQ(table.band[0], (BandEntry{kHour, 0, 5.5, 11}));
  EXPECT_EQ(table.values[0][0], 4.0);
  // A row limit of 0 acts as 1.
  EXPECT_EQ(read_family(*store_, "cpu.core.{}", kHour, kHour + 3600, 10, 0, 0).value().rows.size(), 1U);
}

TEST_F(FamilyTest, ColumnsStartAtTheFlooredPeriodStart) {
  EXPECT_EQ(column_step(1000, 1000 + 3600, 60, 96), 60);
  const auto id = ensure_series(*store_, "disk.C.queue", "шт", "os").value();
  exec(*store_, "INSERT INTO points_raw VALUES (" + std::to_string(id) + ", 1005, 3)");
  const auto table = read_family(*store_, "disk.*", 1000, 1200, 10, 64, 4).value();
  EXPECT_EQ(table.col_step_s, 60);
  // The start 1000 floors to 960, and four columns of 60 s reach 1200. The point at 1005 lands in
  // the first; columns without points hold no value instead of zero.
  EXPECT_EQ(table.col_ts, (std::vector<std::int64_t>{960, 1020, 1080, 1140}));
  ASSERT_EQ(table.values.size(), 1U);
  EXPECT_EQ(table.values[0][0], 3.0);
  EXPECT_EQ(table.values[0][1], std::nullopt);
  // A column limit of 0 acts as 1, so the step spans the whole day.
  EXPECT_EQ(column_step(0, 86'400, 10, 0), 86'400);
  EXPECT_TRUE(read_family(*store_, "none.{}", 0, 10, 10, 1, 1).value().rows.empty());
}

}  // namespace
}  // namespace qel_metrics_store::family
