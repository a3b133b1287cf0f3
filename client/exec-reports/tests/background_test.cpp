/*
 * Checks how hours of background jobs become a report block, first on values built by hand and
 * then over a store. The plain functions come in the order the data passes them: series are paired
 * by infobase into hours, the hours are summed up, and then they are laid out as table rows. The
 * fixture writes hourly series under an infobase label, runs the block builder over the seven days
 * up to kNow and looks at headline, tables, references and gaps. Writing has to come before
 * running, because the series catalogue is read when the builder's arguments are made.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/background.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace bg = reports::blocks::background;
using reports::blocks::SeriesPoints;

// A midnight in UTC, 25 December, so hour i of a written series is also hour i of the UTC day.
constexpr std::int64_t kDay0 = kNow - 7 * 86400;

// Each point carries v in all three of its value fields, so the expected number is the same
// whichever of them is read.
SeriesPoints series(std::string key, std::vector<std::pair<std::int64_t, double>> points) {
  SeriesPoints out{std::move(key), {}, 0};
  for (const auto& [ts, v] : points) out.points.push_back({ts, v, v, v});
  return out;
}

TEST(BackgroundJobs, HoursWeighMeanDurationsByJobsStarted) {
  bg::JobsSeries s;
  s.started = {series("eventlog.A.jobs_started", {{3600, 10}, {7200, -4}}),
               series("eventlog.B.jobs_started", {{3600, 30}})};
  s.failed = {series("eventlog.A.jobs_failed", {{3600, 1}})};
  // C has a mean but no started or failed series, and still counts: at 10800 the mean is (4 + 8) /
  // 2 = 6.
  s.avg_seconds = {series("eventlog.A.jobs_avg_seconds", {{3600, 2}, {7200, 9}, {10800, 4}}),
                   series("eventlog.B.jobs_avg_seconds", {{3600, 6}}),
                   series("eventlog.C.jobs_avg_seconds", {{10800, 8}})};
  s.max_seconds = {series("eventlog.A.jobs_max_seconds", {{3600, std::nan("")}}),
                   series("eventlog.B.jobs_max_seconds", {{3600, 12}, {14400, 3}})};
  // At 3600 the infobases started 10 and 30 jobs, so the mean is (2·10 + 6·30) / 40 = 5, not the
  // plain (2 + 6) / 2 = 4. The NaN maximum of A is passed over and B's 12 stands. An hour known
  // from one kind of series alone still gets its row, as 14400 does from a maximum.
  const std::vector<bg::JobsHour> expected{
      {3600, 40, 1, 5.0, 12.0},
      // A negative count weighs nothing: no weight at all gives 0.
      {7200, -4, 0, 0.0, std::nullopt},
      // Without a started point each infobase weighs 1.
      {10800, 0, 0, 6.0, std::nullopt},
      {14400, 0, 0, std::nullopt, 3.0},
  };
  EXPECT_EQ(bg::pair_by_base(s), expected);
}

TEST(BackgroundJobs, SummaryFallsBackToTheMedianWithoutWeights) {
  // No job was started in these hours, so nothing can weigh the means and the median of 3, 7 and 4
  // is taken: 4, where the average would be 4.67. The NaN maximum must neither win nor spread,
  // which leaves 1.
  const std::vector<bg::JobsHour> unweighted{{0, 0, 0, 3.0, 1.0}, {3600, 0, 0, 7.0, std::nan("")}, {7200, 0, 0, 4.0, {}}};
  const auto s = bg::jobs_summary(unweighted);
  EXPECT_EQ(s.avg_seconds, 4.0);
  EXPECT_EQ(s.max_seconds, 1.0);
  // Jobs were started but no duration was measured: the answer is empty, not 0.
  EXPECT_FALSE(bg::jobs_summary({{0, 5, 1, std::nullopt, std::nullopt}}).avg_seconds);
}

TEST(BackgroundJobs, RowsByHourOfDayUseTheUsualCount) {
  // The hours lie a day apart, like those gathered in one row by hour of day. The usual count is
  // the median of 10, 20 and 40, so 20 and not the average 23.3, while failures are added: 1 + 2 +
  // 3 = 6.
  const std::vector<bg::JobsHour> nine{{0, 10, 1, std::nullopt, {}}, {86400, 20, 2, std::nullopt, {}},
                                       {172800, 40, 3, std::nullopt, {}}};
  const auto row = bg::jobs_row("09:00", nine, false);
  ASSERT_EQ(row.cells.size(), 5u);
  EXPECT_EQ(row.cells[1], (reports::TableCell{"20", 20.0}));
  EXPECT_EQ(row.cells[2], (reports::TableCell{"6", 6.0}));
  EXPECT_EQ(row.cells[3], (reports::TableCell{"—", std::nullopt}));
  // With true the row is for a day, and the same starts are summed: 10 + 20 + 40 = 70.
  EXPECT_EQ(bg::jobs_row("05.03", nine, true).cells[1], (reports::TableCell{"70", 70.0}));
  EXPECT_EQ(bg::jobs_columns(false)[1].title, "Обычно за час");
  EXPECT_EQ(bg::jobs_columns(true)[2].title, "С ошибкой");
}

class BackgroundBlock : public ::testing::Test {
 protected:
  // One hour of each named field for the label, at hours kDay0 + i·3600.
  void write(const std::string& label, const std::map<std::string, std::vector<double>>& fields) {
    for (const auto& [field, values] : fields) {
      // The label is part of the series key, so run finds only what was written under the labels
      // it is given.
      const auto id = must(ms::ensure_series(*rig.store, "eventlog." + label + "." + field, "", "eventlog"));
      std::vector<ms::SeriesBucket> buckets;
      for (std::size_t i = 0; i < values.size(); ++i)
        buckets.push_back({id, kDay0 + static_cast<std::int64_t>(i) * 3600, values[i], values[i], values[i], 1});
      must(ms::write_buckets(*rig.store, ms::Layer::Hour, buckets));
    }
  }

  // A failed build throws, because gtest's fatal assertions can be used only in functions that
  // return void.
  reports::ReportBlock run(std::vector<std::string> labels, std::int32_t offset = 0) {
    const BlockArgsFixture fixture{labels};
    const auto args = fixture.args(*rig.store, {kDay0, kNow}, std::nullopt, offset);
    auto built = bg::build(args, reports::block::new_block(reports::BlockId::Background));
    if (!built) throw std::runtime_error(ms::to_string(built.error()));
    return std::move(built->block);
  }

  Rig rig;
};

TEST_F(BackgroundBlock, HeadlineByTheNumberOfJobs) {
  struct Case {
    std::map<std::string, std::vector<double>> fields;
    std::string text;
    std::optional<double> value;
  };
  // The bound for "too little data" lies between 29.4 and 29.6 jobs, and below it there is no
  // failure share to show. The share is of jobs started: 5 / 1234 · 100 = 0.405, written as 0,4 %.
  // The counts also walk through the Russian plural: 21 and 121 take the singular, 23 and 122 the
  // form for few, while 12, 111, 114 and the fraction 29,6 take the form for many.
  const std::vector<Case> cases{
      {{{"jobs_avg_seconds", {3}}}, "за период фоновых заданий не было", std::nullopt},
      {{{"jobs_started", {29.4}}}, "мало данных (29 заданий)", std::nullopt},
      {{{"jobs_started", {20, 1}}}, "мало данных (21 задание)", std::nullopt},
      {{{"jobs_started", {23}}}, "мало данных (23 задания)", std::nullopt},
      {{{"jobs_started", {12}}}, "мало данных (12 заданий)", std::nullopt},
      {{{"jobs_started", {29.6}}}, "29,6 заданий · 0 с ошибкой (0 %) · длительность не измерялась", 0.0},
      {{{"jobs_started", {1000, 234}}, {"jobs_failed", {5}}, {"jobs_avg_seconds", {12.34, 12.34}}, {"jobs_max_seconds", {300}}},
       "1234 задания · 5 с ошибкой (0,4 %) · обычно 12,3 с, дольше всего 300 с",
       5.0 / 1234 * 100},
      {{{"jobs_started", {111}}, {"jobs_max_seconds", {7}}}, "111 заданий · 0 с ошибкой (0 %) · дольше всего 7 с", 0.0},
      {{{"jobs_started", {114}}, {"jobs_avg_seconds", {2}}}, "114 заданий · 0 с ошибкой (0 %) · обычно 2 с", 0.0},
      {{{"jobs_started", {121}}}, "121 задание · 0 с ошибкой (0 %) · длительность не измерялась", 0.0},
      {{{"jobs_started", {122}}}, "122 задания · 0 с ошибкой (0 %) · длительность не измерялась", 0.0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // All cases share one store, so each needs a label of its own or its hours would add to those
    // of the case before.
    const std::string label = "База" + std::to_string(i);
    write(label, cases[i].fields);
    const auto block = run({label});
    ASSERT_TRUE(block.headline) << label;
    EXPECT_EQ(block.headline->text, cases[i].text);
    // Fatal on purpose: the dereference below needs both values to be there.
    ASSERT_EQ(block.headline->value.has_value(), cases[i].value.has_value()) << cases[i].text;
    if (cases[i].value) {
      EXPECT_DOUBLE_EQ(*block.headline->value, *cases[i].value) << cases[i].text;
    }
    EXPECT_EQ(block.headline->unit, cases[i].value ? "%" : "");
    EXPECT_EQ(block.details.size(), 2u) << cases[i].text;
  }
}

TEST_F(BackgroundBlock, NoSeriesLeavesTheNoDataForm) {
  // No series was written for this label, so the whole period is one gap and the history is 0 of
  // 30 days.
  const auto block = run({"Нет"});
  ASSERT_TRUE(block.headline);
  EXPECT_EQ(block.headline->text, "о фоновых заданиях данных пока нет");
  EXPECT_FALSE(block.headline->value);
  EXPECT_TRUE(block.details.empty());
  EXPECT_TRUE(block.series_refs.empty());
  EXPECT_TRUE(block.sources.empty());
  EXPECT_EQ(block.history, (reports::BlockHistory{0, 30}));
  EXPECT_EQ(block.state, reports::BlockState::Collecting);
  EXPECT_EQ(block.coverage_gaps, (std::vector<reports::CoverageGap>{{kDay0, kNow}}));
}

TEST_F(BackgroundBlock, SumPastTheDoubleRangeNeverReachesTheHeadline) {
  // Each value is a finite double, but their sum of 2e308 is above the largest one, about 1.8e308,
  // and becomes infinity.
  write("Битая", {{"jobs_started", {1e308, 1e308}}});
  const auto block = run({"Битая"});
  ASSERT_TRUE(block.headline);
  EXPECT_EQ(block.headline->text.find("NaN"), std::string::npos) << block.headline->text;
  EXPECT_EQ(block.headline->text.find("inf"), std::string::npos) << block.headline->text;
  EXPECT_EQ(block.headline->text, "о фоновых заданиях данных пока нет");
  EXPECT_FALSE(block.headline->value);
}

TEST_F(BackgroundBlock, ReferencesTablesAndCoverageOfTwoInfobases) {
  write("А", {{"jobs_started", {10, 20}}, {"jobs_avg_seconds", {1, 2}}});
  write("Б", {{"jobs_started", {30}}, {"jobs_failed", {3}}});
  const auto block = run({"А", "Б"}, 3 * 3600);
  EXPECT_EQ(block.sources, (std::vector<reports::EnableSource>{reports::EnableSource::Eventlog}));
  ASSERT_EQ(block.series_refs.size(), 3u);  // started of both, failed of one; means are not referenced
  EXPECT_EQ(block.spark_refs.size(), 2u);
  EXPECT_TRUE(block.series_refs[0].starts_with("qel-metrics:"));
  EXPECT_TRUE(block.series_refs[0].ends_with(":" + std::to_string(kDay0) + ":" + std::to_string(kNow) + ":3600"));
  EXPECT_EQ(block.history.days, 1u);
  // Points exist for the first two hours, so the gap starts at kDay0 + 7200 and runs to the end of
  // the period.
  EXPECT_EQ(block.coverage_gaps, (std::vector<reports::CoverageGap>{{kDay0 + 7200, kNow}}));
  ASSERT_EQ(block.details.size(), 2u);
  const auto& hourly = block.details[0];
  EXPECT_EQ(hourly.title, "Фоновые задания по часам суток");
  ASSERT_EQ(hourly.rows.size(), 2u);
  // kDay0 is a UTC midnight: 03:00 local.
  EXPECT_EQ(hourly.rows[0].cells[0].text, "03:00");
  EXPECT_EQ(hourly.rows[0].cells[1], (reports::TableCell{"40", 40.0}));
  EXPECT_EQ(hourly.rows[0].cells[2], (reports::TableCell{"3", 3.0}));
  // Only А has a measured mean in this hour. The 30 jobs of Б have no duration to weigh, so they
  // must not pull the 1 towards 0.
  EXPECT_EQ(hourly.rows[0].cells[3], (reports::TableCell{"1", 1.0}));
  EXPECT_EQ(hourly.rows[1].cells[0].text, "04:00");
  const auto& daily = block.details[1];
  // Both hours fall on the same local day and make one row: 10 + 30 + 20 = 60 jobs.
  ASSERT_EQ(daily.rows.size(), 1u);
  EXPECT_EQ(daily.rows[0].cells[0].text, "25.12");
  EXPECT_EQ(daily.rows[0].cells[1], (reports::TableCell{"60", 60.0}));
}

}  // namespace
}  // namespace qel_exec_reports::testing
