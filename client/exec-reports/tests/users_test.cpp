/*
 * Checks how the users block picks its source of session counts and words the headline. Counts per
 * infobase from the cluster come first, then the event log estimate when those are all zero, then
 * the counts of the whole server. The fixture writes series into its own store, builds the block
 * for the seven days up to kNow and compares texts, sources, references and coverage. The last
 * test calls the row and sum helpers directly, without a store.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/series.hpp"
#include "qel_exec_reports/reports/blocks/users.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace users = reports::blocks::users;
using reports::EnableSource;

constexpr std::int64_t kUsersFrom = kNow - 7 * 86400;
// Ten hours into the period. The tests expect this hour to read "10:00" at offset 0, so kNow has
// to fall on midnight UTC.
constexpr std::int64_t kTen = kUsersFrom + 10 * 3600;

// (hour, avg, max) points.
using Points = std::vector<std::tuple<std::int64_t, double, double>>;

// GoogleTest makes a new fixture object for each test, so series written in one are not seen by
// another.
class UsersBlock : public ::testing::Test {
 protected:
  // Returns the series id, which a test needs to spell out the reference the block should carry.
  std::int64_t write(const std::string& name, const std::string& source, const Points& points) {
    const auto id = must(ms::ensure_series(*rig.store, name, "", source));
    std::vector<ms::SeriesBucket> buckets;
    for (const auto& [ts, avg, max] : points) buckets.push_back({id, ts, 0, avg, max, 1});
    must(ms::write_buckets(*rig.store, ms::Layer::Hour, buckets));
    return id;
  }

  reports::ReportBlock run(std::vector<std::string> labels, std::int32_t offset = 0) {
    const BlockArgsFixture fixture{labels};
    const auto args = fixture.args(*rig.store, {kUsersFrom, kNow}, std::nullopt, offset);
    auto built = users::build(args, reports::block::new_block(reports::BlockId::Users));
    if (!built) throw std::runtime_error(ms::to_string(built.error()));
    return std::move(built->block);
  }

  // Titles in block order, so one comparison checks the number, the order and the wording of the
  // tables.
  static std::vector<std::string> titles(const reports::ReportBlock& block) {
    std::vector<std::string> out;
    for (const auto& t : block.details) out.push_back(t.title);
    return out;
  }

  Rig rig;
};

TEST_F(UsersBlock, ClusterCountsOfTwoInfobasesOverTheEstimate) {
  write("cluster.А.sessions", "collector", {{kTen, 5, 9}});
  write("cluster.Б.sessions", "collector", {{kTen, 7, 10}});
  // Higher than either cluster count, yet it must not reach the headline: 5 + 7 = 12 usual and 9 +
  // 10 = 19 at peak, with the collector as the only source.
  write("eventlog.А.sessions_estimate", "eventlog", {{kTen, 20, 20}});
  const auto block = run({"А", "Б"});
  EXPECT_EQ(block.headline->text, "обычно 12 одновременно · пик 19 · APDEX — нужен техжурнал");
  EXPECT_EQ(block.headline->value, 12.0);
  EXPECT_EQ(block.headline->unit, "сеансов");
  EXPECT_EQ(block.sources, (std::vector<EnableSource>{EnableSource::Collector}));
  EXPECT_EQ(titles(block), (std::vector<std::string>{"Одновременная работа по часам суток", "Одновременная работа по дням"}));
  EXPECT_EQ(block.spark_refs.size(), 2u);
  EXPECT_EQ(block.series_refs.size(), 3u);
  // All points lie on one day of the seven, so the block is still collecting.
  EXPECT_EQ(block.history, (reports::BlockHistory{1, 7}));
  EXPECT_EQ(block.state, reports::BlockState::Collecting);
  EXPECT_EQ(block.details[0].rows.at(0).cells.at(0).text, "10:00");
}

TEST_F(UsersBlock, EstimateWhenTheClusterShowsNothing) {
  write("cluster.А.sessions", "collector", {{kTen, 0, 0}});
  write("eventlog.А.sessions_estimate", "eventlog", {{kTen, 4, 6}, {kTen + 3600, 8, 9}});
  // The server's own 3 sessions stay out of the headline, which uses the estimate (4 and 8 give 6,
  // peak 9). They only add the last table, and the collector as second source.
  write("cluster.sessions", "collector", {{kTen, 3, 3}});
  const auto block = run({"А"});
  EXPECT_EQ(block.headline->text, "обычно 6 одновременно · пик 9 · APDEX — нужен техжурнал");
  EXPECT_EQ(block.sources, (std::vector<EnableSource>{EnableSource::Eventlog, EnableSource::Collector}));
  EXPECT_EQ(titles(block), (std::vector<std::string>{"Одновременная работа по часам суток (оценка по журналу регистрации)",
                                                     "Одновременная работа по дням (оценка по журналу регистрации)",
                                                     "Сеансы кластера по часам суток (весь сервер)"}));
}

TEST_F(UsersBlock, ServerCountsWithoutInfobaseSeries) {
  const auto id = write("cluster.sessions", "collector", {{kTen, 30, 35}, {kTen + 3600, 40, 52}});
  const auto block = run({"А"});
  EXPECT_EQ(block.headline->text, "по серверу обычно 35 одновременно · пик 52 · APDEX — нужен техжурнал");
  EXPECT_EQ(titles(block), (std::vector<std::string>{"Сеансы кластера по часам суток (весь сервер)"}));
  // The reference holds the series id and both ends of the period, so it changes with either.
  EXPECT_EQ(block.spark_refs,
            (std::vector<std::string>{fmt::format("qel-metrics:{}:{}:{}:3600", id, kUsersFrom, kNow)}));
  EXPECT_EQ(block.sources, (std::vector<EnableSource>{EnableSource::Collector}));
}

// A collector that ran twenty minutes across an hour's turn: the block
// covers those minutes, not the two hours they touch. The stretch before
// its first point is where the recording began, no gap.
TEST_F(UsersBlock, CoverageIsTheTimeTheCollectorsPointsHold) {
  const auto id = must(ms::ensure_series(*rig.store, "cluster.А.sessions", "", "collector"));
  std::vector<ms::Point> points;
  // 120 points ten seconds apart, the last at 11:09:50. The gap expected below starts at 11:10, so
  // the last point also covers its ten seconds: 120 * 10 s = 20 minutes.
  for (std::int64_t ts = kTen + 50 * 60; ts < kTen + 70 * 60; ts += 10) points.push_back({id, ts, 4});
  must(ms::write_points(*rig.store, points, kNow));
  const auto block = run({"А"});
  EXPECT_EQ(block.coverage_gaps, (std::vector<reports::CoverageGap>{{kTen + 70 * 60, kNow}}));
  EXPECT_EQ(block.recorded_from, kTen + 50 * 60);
  EXPECT_EQ(reports::block::covered_seconds(*block.recorded_from, kNow, *block.coverage_gaps), 20 * 60);
}

TEST_F(UsersBlock, NoSessionsAndNoData) {
  write("cluster.А.sessions", "collector", {{kTen, 0, 0}});
  write("cluster.sessions", "collector", {{kTen, 0, 0}});
  const auto zero = run({"А"});
  EXPECT_EQ(zero.headline->text, "за период сеансов не было · APDEX — нужен техжурнал");
  // Recorded zeros give a sentence but no number, and so no unit either.
  EXPECT_FALSE(zero.headline->value);
  EXPECT_EQ(zero.headline->unit, "");
  const auto none = run({"Нет"});
  // The server series is still there: a zero server hour.
  EXPECT_EQ(none.headline->text, "за период сеансов не было · APDEX — нужен техжурнал");
  Rig empty;
  // run() reads the fixture's rig, so the empty store is swapped in for one call and then swapped
  // back.
  std::swap(rig.store, empty.store);
  const auto nothing = run({"А"});
  std::swap(rig.store, empty.store);
  EXPECT_EQ(nothing.headline->text, "о сеансах данных пока нет · APDEX — нужен техжурнал");
  EXPECT_TRUE(nothing.details.empty());
  // With nothing recorded, the whole period is a single gap.
  EXPECT_EQ(nothing.coverage_gaps, (std::vector<reports::CoverageGap>{{kUsersFrom, kNow}}));
}

TEST(UsersRows, HeadlineIgnoresZerosTheTableTakesThem) {
  // The row shows the median of the averages with the zero included: 0, 4, 6 give 4, where
  // dropping the zero would give 5. The NaN maximum is skipped, which leaves 5 as the peak.
  const std::vector<users::HourlySum> nine{{0, 0, 1}, {86400, 4, 5}, {2 * 86400, 6, std::nan("")}};
  EXPECT_EQ(users::usual_peak_row("09:00", nine).cells.at(1), (reports::TableCell{"4", 4.0}));
  EXPECT_EQ(users::usual_peak_row("09:00", nine).cells.at(2), (reports::TableCell{"5", 5.0}));
  // The offset is added before the hour is taken: 23:00 plus three hours wraps past midnight to
  // 02:00.
  const auto rows = users::rows_by_hour_of_day({{23 * 3600, 1, 1}}, 3 * 3600);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cells[0].text, "02:00");
  EXPECT_EQ(users::join_texts("в норме 93 % операций", "обычно 12 одновременно · пик 30", std::nullopt),
            "в норме 93 % операций · обычно 12 одновременно · пик 30");
  EXPECT_EQ(users::join_texts(std::nullopt, std::nullopt, std::nullopt), "");
  // Series are added hour by hour, averages and maxima apart: 3 + 4 = 7 and 5 + 6 = 11 at 36000.
  // The hour that only "b" has keeps its own values.
  const std::vector<reports::blocks::SeriesPoints> two{
      {"a", {{36000, 0, 3, 5}}, 1}, {"b", {{36000, 0, 4, 6}, {39600, 0, 2, 2}}, 2}};
  EXPECT_EQ(users::hourly_sums(two), (std::vector<users::HourlySum>{{36000, 7, 11}, {39600, 2, 2}}));
}

}  // namespace
}  // namespace qel_exec_reports::testing
