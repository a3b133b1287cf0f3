/*
 * Writes small batches of query statistics to a fresh store, folds five-minute rows into hourly
 * ones, cuts old rows and reads reports, comparing the results with sums worked out by hand. Every
 * step takes its time as an argument, so folds and cuts depend on the times passed in. Order
 * matters: a cut spares points not yet folded, and a late write moves the hour watermark back.
 */
#include <gtest/gtest.h>

#include "qel_metrics_store/query_stats.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store::query_stats {
namespace {

// Divides evenly by 3600 and 86400, so offsets from it land on known hour and day edges.
constexpr std::int64_t kHour = 1'704'067'200;
const StopPredicate kNever = [] { return false; };

QueryStatPoint point(std::string hash, std::string database, std::int64_t ts, std::int64_t n,
                     std::optional<std::string> text = std::nullopt) {
  // The four figures are distinct multiples of n, so a swapped column shows up: n = 1 gives 1, 10,
  // 100 and 1000.
  return QueryStatPoint{std::move(hash), std::move(database), std::move(text), ts, n, n * 10, n * 100, n * 1000};
}

class QueryStatsTest : public testing::StoreTest {
 protected:
  void SetUp() override { store_ = std::make_unique<MetricsStore>(open()); }
  void write(std::vector<QueryStatPoint> points, std::int64_t seen_at) {
    ASSERT_TRUE(write_query_stats(*store_, points, seen_at));
  }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(QueryStatsTest, BucketsAccumulateAndTextsComeFromSiblingsOnce) {
  write({point("0x01", "a", kHour, 1, "select 1")}, kHour);
  // Two points share one key and bucket, so their counts add to 2 + 3 = 5.
  write({point("0x01", "b", kHour, 2), point("0x01", "b", kHour, 3, "other")}, kHour + 300);
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(database || '=' || text || '/' || first_seen, ',') FROM query_keys"),
            "a=select 1/" + std::to_string(kHour) + ",b=select 1/" + std::to_string(kHour + 300));
  EXPECT_EQ(scalar(*store_, "SELECT exec_count FROM query_stats_5m p JOIN query_keys k ON k.id = p.query_id WHERE k.database = 'b'"), "5");
  EXPECT_EQ(hashes_with_text(*store_).value(), (std::set<std::string>{"0x01"}));
}

TEST_F(QueryStatsTest, FoldFinishedHoursAndRefoldAfterALateWrite) {
  write({point("0x01", "a", kHour, 1), point("0x01", "a", kHour + 3300, 2), point("0x01", "a", kHour + 3600, 4)}, kHour + 3600);
  // The end is one second short of the second hour's close, so only the first folds, as 1 + 2 = 3.
  const auto folded = fold_hours(*store_, kHour + 3600 + 3599, kNever).value();
  EXPECT_EQ(folded.hours, 1U);
  EXPECT_EQ(scalar(*store_, "SELECT exec_count FROM query_stats_1h"), "3");
  EXPECT_EQ(hour_watermark(*store_).value(), kHour + 3600);
  write({point("0x01", "a", kHour + 600, 10)}, kHour + 3700);
  EXPECT_EQ(hour_watermark(*store_).value(), kHour);
  // The refold replaces the first hour's 3 with 1 + 10 + 2 = 13 rather than adding to it.
  ASSERT_TRUE(fold_hours(*store_, kHour + 7200, kNever));
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(exec_count) FROM (SELECT exec_count FROM query_stats_1h ORDER BY ts)"), "13,4");
}

TEST_F(QueryStatsTest, FoldOfAnEmptyStoreDoesNothing) {
  EXPECT_EQ(fold_hours(*store_, kHour, kNever).value().hours, 0U);
  EXPECT_EQ(cut_query_stats(*store_, kHour, kNever).value(), 0U);
}

TEST_F(QueryStatsTest, CutKeepsUnfoldedPointsAndDropsOrphanKeys) {
  write({point("0x01", "a", kHour, 1), point("0x02", "a", kHour + 3 * 86'400, 1)}, kHour);
  // Nothing is folded yet: no point goes.
  EXPECT_EQ(cut_query_stats(*store_, kHour + 4 * 86'400, kNever).value(), 0U);
  ASSERT_TRUE(fold_hours(*store_, kHour + 3600, kNever));
  // With its hourly row gone, 0x01 has only the folded five-minute point, which the cut removes,
  // orphaning the key.
  exec(*store_, "DELETE FROM query_stats_1h");
  ASSERT_TRUE(cut_query_stats(*store_, kHour + 4 * 86'400, kNever));
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(query_hash) FROM query_keys"), "0x02");
}

TEST_F(QueryStatsTest, ReportTakesHourlyRowsOverFiveMinuteOnesAndSplitsTheLegacyKeys) {
  write({point("0x01", "a", kHour, 1), point("0x02", "", kHour, 7)}, kHour);
  ASSERT_TRUE(fold_hours(*store_, kHour + 3600, kNever));
  write({point("0x03", "a", kHour + 600, 5)}, kHour + 700);  // after the fold, in a folded hour
  const auto report = read_report(*store_, kHour, kHour + 3600, std::string("a")).value();
  EXPECT_TRUE(report.has_data);
  ASSERT_TRUE(report.legacy);
  EXPECT_EQ(report.legacy->exec_count, 7);
  ASSERT_EQ(report.top.size(), 1U);
  // 0x03 is absent because its hour already has hourly rows.
  EXPECT_EQ(report.top[0].query_hash, "0x01");
  EXPECT_EQ(report.by_hour, (std::vector<QueryHourRow>{{kHour, 1, 100}}));
  const auto empty = read_report(*store_, kHour, kHour, std::nullopt).value();
  EXPECT_TRUE(empty.has_data);
  EXPECT_TRUE(empty.top.empty());
}

}  // namespace
}  // namespace qel_metrics_store::query_stats
