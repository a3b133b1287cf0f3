/*
 * Builds operation summaries by hand from small duration sketches and checks what the report code
 * makes of them: harm and its ordering, table rows, APDEX cells, headlines, time shares, spread
 * bins, day courses and the passport's lists. `sketch_of` turns value and repeat pairs into a
 * sketch, and `op` wraps it in a summary that a test may edit before passing it on. The tests
 * share no state and use neither a store nor a clock. Texts are compared exactly, while durations
 * read back from a sketch get a tolerance or are compared through another sketch.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/apdex.hpp"
#include "qel_exec_reports/reports/blocks/key_operations.hpp"
#include "qel_exec_reports/reports/blocks/passport_lists.hpp"
#include "qel_exec_reports/metrics/sources.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ops = reports::operations;
using qel_base::json::Value;
using qel_metrics_store::Sketch;
using reports::OperationKind;
using reports::TableCell;

// Each pair is a duration in microseconds and how many times to add it, so {5'000, 10} stands for
// ten executions of 5 ms. An empty list gives an empty sketch.
Sketch sketch_of(std::initializer_list<std::pair<std::uint64_t, int>> values) {
  Sketch s;
  for (const auto& [us, times] : values)
    for (int i = 0; i < times; ++i) s.add(us);
  return s;
}

// The defaults describe an operation without a target: origin 255 makes `harm` return 0 whatever
// `target` holds. The kind is Posting until a test overwrites it.
ops::OperationSummary op(std::string name, Sketch durations, std::uint8_t origin = 255, std::uint64_t target = 0,
                         std::string infobase = "ERP") {
  ops::OperationSummary out;
  out.identity = {std::move(infobase), std::move(name), OperationKind::Posting};
  out.durations = std::move(durations);
  out.target_origin = origin;
  out.target_us = target;
  return out;
}

// The kind is not part of the label, so two summaries that differ by kind alone look the same here
// and need a further check.
std::vector<std::string> names(const std::vector<ops::OperationSummary>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.identity.infobase + "/" + o.identity.operation);
  return out;
}

TEST(OperationHarm, SlowerThanTargetOrFourUsualTimes) {
  const auto times = sketch_of({{5'000, 10}, {20'000, 10}, {50'000, 10}});
  // A derived target of 10 ms counts only those slower than 40 ms.
  EXPECT_EQ(ops::harm(op("a", times, 3, 10'000)), 10U);
  // Origins 1 and 2 compare with the target itself: above 10 ms lie the ten runs of 20 ms and the
  // ten of 50 ms, hence 20. Origin 3 multiplies the target by four first.
  EXPECT_EQ(ops::harm(op("a", times, 1, 10'000)), 20U);
  EXPECT_EQ(ops::harm(op("a", times, 2, 10'000)), 20U);
  EXPECT_EQ(ops::harm(op("a", times, 255, 10'000)), 0U);
  // Four usual times beyond the range: nothing is slower.
  EXPECT_EQ(ops::harm(op("a", times, 3, std::numeric_limits<std::uint64_t>::max() / 2)), 0U);
  EXPECT_EQ(ops::harm(op("a", Sketch{}, 1, 1)), 0U);
}

// Harm outranks total time: "worst" has nine slow runs and 0.9 s in all, yet precedes
// "untargeted-big" with 1.8 s and no harm. The entries built from `slow` tie at harm 5 and 500 ms,
// so count decides next, then the infobase and the operation name.
TEST(OperationHarm, OrderByHarmTimeCountThenIdentityThenInput) {
  const auto slow = sketch_of({{100'000, 5}});
  std::vector<ops::OperationSummary> list{
      op("untargeted-small", sketch_of({{100'000, 1}})),
      op("b", slow, 1, 1'000, "ERP"),
      op("a", slow, 1, 1'000, "ERP"),
      op("a", slow, 1, 1'000, "BUH"),
      op("untargeted-big", sketch_of({{900'000, 2}})),
      op("worst", sketch_of({{100'000, 9}}), 1, 1'000),
      op("a", slow, 1, 1'000, "BUH"),
  };
  list[6].durations.add(0);  // more executions, same total time
  // The label leaves the kind out, so this change is what later tells the two BUH/a entries apart.
  list[3].identity.kind = OperationKind::Report;
  ops::sort_by_harm(list);
  EXPECT_EQ(names(list), (std::vector<std::string>{"ERP/worst", "BUH/a", "BUH/a", "ERP/a", "ERP/b", "ERP/untargeted-big",
                                                   "ERP/untargeted-small"}));
  // The entry with the extra zero-length run has 6 executions against 5 and therefore comes ahead
  // of its namesake.
  EXPECT_EQ(list[1].durations.count(), 6U);
  EXPECT_EQ(list[2].identity.kind, OperationKind::Report);
}

TEST(OperationRows, CellsFromThirtyExecutionsAndGroupedCounts) {
  const auto few = op("Проведение", sketch_of({{1'500'000, 29}}));
  // With 29 executions the count is still shown, but the time cells give way to a text and a dash
  // without a value. One more execution brings the time back.
  EXPECT_EQ(*ops::row(few, false), (std::vector<TableCell>{{"Проведение", std::nullopt},
                                                           {"29", 29.0},
                                                           {"мало данных", std::nullopt},
                                                           {"—", std::nullopt}}));
  const auto enough = op("Проведение", sketch_of({{1'500'000, 30}}));
  const auto cells = *ops::row(enough, true);
  // The second argument of `row` adds the infobase to the name, which tells apart equal names from
  // several bases.
  EXPECT_EQ(cells[0].text, "Проведение · ERP");
  EXPECT_EQ(cells[2].text, "1,5 с");
  ASSERT_TRUE(cells[2].value);
  // The value comes out of a sketch, so the test does not count on getting exactly 1.5 back.
  EXPECT_NEAR(*cells[2].value, 1.5, 0.02);
  EXPECT_FALSE(ops::row(op("x", Sketch{}), false));
  Sketch million;
  for (int i = 0; i < 1'000'000; ++i) million.add(10);
  // Thousands are separated by a no-break space, so a comparison with an ordinary space would
  // fail.
  EXPECT_EQ(ops::row(op("x", million), false)->at(1).text, "1\u00a0000\u00a0000");

  // The summary in the middle has no executions and gets no row. Row indexes therefore do not
  // match list indexes: `rows[1]` is "b", the third entry.
  const std::vector<ops::OperationSummary> list{op("a", sketch_of({{10, 1}})), op("none", Sketch{}), op("b", sketch_of({{10, 1}}))};
  const auto table = ops::table("Операции", list, false);
  EXPECT_TRUE(table.rows_by_harm);
  ASSERT_EQ(table.rows.size(), 2U);
  EXPECT_EQ(table.rows[1].cells[0].text, "b");
  EXPECT_EQ(table.columns[3], (reports::TableColumn{"p95", "95 %", ""}));
}

// APDEX counts runs within T fully and those up to 4T by half: (6 + 3 / 2) / 10 = 0.75. A run of
// exactly 1'000 us still counts as within T.
TEST(OperationRows, ApdexColumnAndTheRowsOfOneKind) {
  // 10 executions, 6 within T, 9 within 4T: APDEX 0,75.
  auto posting = op("Проведение", sketch_of({{1'000, 6}, {3'000, 3}, {100'000, 1}}), 1, 1'000);
  auto report = posting;
  report.identity.kind = OperationKind::Report;
  report.identity.operation = "Отчёт";
  // The target time stays at 1'000 in the copy; origin 255 alone turns its APDEX cell into a dash.
  report.target_origin = 255;
  const std::vector<ops::OperationSummary> list{posting, report, op("empty", Sketch{}, 1, 1'000)};
  const auto rows = ops::row_with_apdex(list, false);
  // A target does not save a summary without executions: "empty" is left out here as well.
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].cells.back(), (TableCell{"0,75", 0.75}));
  EXPECT_EQ(rows[1].cells.back(), (TableCell{"—", std::nullopt}));
  const auto reports_only = ops::row_with_apdex_of_kind(list, OperationKind::Report, false);
  ASSERT_EQ(reports_only.size(), 1U);
  EXPECT_EQ(reports_only[0].cells[0].text, "Отчёт");
}

// The origin picks the suffix of the target cell, and for origin 0 `default_like` adds the hint
// that the target may be a default. `per_weight` changes the name cell and leaves the target cell
// alone.
TEST(KeyOperationRow, TargetCellLabelByOriginAndWeightUnit) {
  struct Case {
    std::uint8_t origin;
    bool default_like;
    bool per_weight;
    std::string name;
    TableCell target;
  };
  const Case cases[] = {
      {0, true, false, "Открытие", {"1 с · возможно, по умолчанию", 1.0}},
      {0, false, true, "Открытие · на единицу веса", {"1 с", 1.0}},
      {1, false, false, "Открытие", {"1 с · из настроек", 1.0}},
      {2, false, false, "Открытие", {"1 с · наша по умолчанию", 1.0}},
      {3, false, false, "Открытие", {"1 с · обычное время", 1.0}},
      {255, false, false, "Открытие", {"—", std::nullopt}},
  };
  for (const auto& c : cases) {
    reports::blocks::interface::KeyOperation key{op("Открытие", sketch_of({{500'000, 4}}), c.origin, 1'000'000), c.per_weight,
                                                 c.default_like};
    const auto row = reports::blocks::interface::key_operation_row(key, false);
    ASSERT_TRUE(row);
    ASSERT_EQ(row->cells.size(), 6U);
    EXPECT_EQ(row->cells[0].text, c.name);
    // `origin` is a `std::uint8_t`, which a stream would print as a character, hence the
    // conversion to int.
    EXPECT_EQ(row->cells[4], c.target) << int(c.origin);
    // All four runs take 0.5 s against a target of 1 s, so APDEX is 1. Four executions are enough
    // for it, unlike the time cells, which need thirty.
    EXPECT_EQ(row->cells[5].text, c.origin == 255 ? "—" : "1");
  }
  EXPECT_FALSE(reports::blocks::interface::key_operation_row({op("x", Sketch{}, 1, 1)}, false));
}

// Three outcomes by count: none returns the caller's text for the empty case, 29 gives the "too
// little data" text with the caller's noun, and 30 gives a time.
TEST(TypicalTime, HeadlineByTheNumberOfExecutions) {
  const auto empty = ops::typical_time_text(Sketch{}, "нет проведений", "проведений", "нет");
  EXPECT_EQ(empty.text, "нет проведений");
  EXPECT_FALSE(empty.value);
  EXPECT_EQ(ops::typical_time_text(sketch_of({{1000, 29}}), "", "проведений", "").text, "мало данных (29 проведений)");
  const auto usual = ops::typical_time_text(sketch_of({{120'000, 30}}), "", "", "");
  EXPECT_EQ(usual.unit, "с");
  ASSERT_TRUE(usual.value);
  // The value keeps about 0.12 s where the text shows one decimal, 0,1.
  EXPECT_NEAR(*usual.value, 0.12, 0.002);
  EXPECT_EQ(usual.text, "обычно 0,1 с · почти всегда < 0,1 с");
}

// The split holds SQL, locks and 1C code in that order. A bar has one full block for 10 % and a
// half block for 5 %, rounded to the nearest half: 45 % gives four and a half, 3 % gives a half,
// and 2 % gives no bar at all. A split of zeros has no shares to show.
TEST(TimeSplit, SharesAndBars) {
  auto o = op("a", sketch_of({{1, 1}}));
  const std::pair<std::array<std::uint64_t, 3>, std::optional<std::string>> cases[] = {
      {{45, 5, 50}, "SQL 45 % ████▌ · блокировки 5 % ▌ · код 1С 50 % █████"},
      {{3, 2, 95}, "SQL 3 % ▌ · блокировки 2 % · код 1С 95 % █████████▌"},
      {{0, 0, 0}, std::nullopt},
  };
  for (const auto& [split, text] : cases) {
    o.time_split = split;
    EXPECT_EQ(ops::split_categories(o), text);
  }
  // The sum of these parts does not fit in 64 bits, so adding them plainly would wrap to 0; the
  // share must still come out as 100.
  o.time_split = {std::numeric_limits<std::uint64_t>::max(), 1, 0};
  EXPECT_EQ(ops::split_shares(o)->sql_pct, 100U);
  o.time_split.reset();
  EXPECT_FALSE(ops::split_categories(o));
}

TEST(TimeSplit, SpreadBinsAndText) {
  const auto zeros = ops::spread_bins(sketch_of({{0, 4}}));
  // Durations of zero get a bin of their own from 0 to 1 us, so the bin has a width even though
  // all values are equal.
  EXPECT_EQ(zeros, (std::vector<reports::SpreadBin>{{0, 1, 4}}));
  EXPECT_EQ(ops::spread_bins(sketch_of({{1000, 1}, {1050, 1}})).size(), 1U);
  const auto wide = ops::spread_bins(sketch_of({{1000, 5}, {1'000'000, 1}}));
  ASSERT_EQ(wide.size(), 12U);
  std::uint64_t total = 0;
  for (const auto& b : wide) total += b.count;
  // The counts must add up to the 5 + 1 values put in, which shows that none is lost at the edges
  // of the bins.
  EXPECT_EQ(total, 6U);
  // The upper edge is compared with the maximum of another sketch, because a sketch may not report
  // exactly 1'000'000.
  EXPECT_EQ(wide.back().hi_us, Sketch{sketch_of({{1'000'000, 1}})}.max());
  const auto text = ops::spread_text(sketch_of({{1000, 5}, {1'000'000, 1}}));
  ASSERT_TRUE(text);
  // `rfind` with position 0 tests for a prefix: the text has to open with the 1 ms bin and its
  // bar.
  EXPECT_EQ(text->rfind("1 мс █", 0), 0U) << *text;
  EXPECT_FALSE(ops::spread_text(Sketch{}));
}

TEST(TimeSplit, CourseByDaysAndTheDetailTable) {
  constexpr std::int64_t kDay0 = 20'000;  // days since 1970
  auto o = op("Проведение", sketch_of({{2'000, 3}}));
  // Day sketches are keyed by the start of the day in epoch seconds. Days 1 and 4 of the week have
  // data and the other five have none.
  o.day_sketches[(kDay0 + 1) * 86400] = sketch_of({{1'000, 1}});
  o.day_sketches[(kDay0 + 4) * 86400] = sketch_of({{9'000, 1}});
  const reports::ReportPeriod week{kDay0 * 86400, (kDay0 + 7) * 86400};
  const auto days = ops::day_medians(o, week.from, week.to, 0);
  ASSERT_EQ(days.size(), 7U);
  // The period's end is exclusive, so seven days run to 10.10. A dot marks a day without data; the
  // 1 ms day gets the lowest bar and the 9 ms day the full one.
  EXPECT_EQ(ops::days_text(days), "04.10 ·▁··█·· 10.10");
  auto single = o;
  single.day_sketches.erase((kDay0 + 4) * 86400);
  // With one measured day there is no range to scale by, and the bar is drawn at half height.
  EXPECT_EQ(ops::days_text(ops::day_medians(single, week.from, week.to, 0)), "04.10 ·▄····· 10.10");

  const auto table = ops::time_split(o, week, true, 0);
  EXPECT_EQ(table.title, "Проведение · ERP — подробнее");
  ASSERT_EQ(table.rows.size(), 3U);
  EXPECT_EQ(table.rows[0].cells[1].text, "мало данных (3 выполнения)");
  EXPECT_EQ(table.rows[1].cells[0].text, "Разброс времени");
  const auto& chart = std::get<reports::DaysChart>(*table.rows[2].chart);
  ASSERT_EQ(chart.days.size(), 7U);
  // A day without executions stays in the chart without a median, so the days keep their places on
  // the axis.
  EXPECT_EQ(chart.days[0], (reports::DayMedian{"2024-10-04", std::nullopt}));
  EXPECT_TRUE(chart.days[1].median_us);

  const auto empty = ops::time_split(op("x", Sketch{}), week, false, 0);
  // Without executions the spread and the course by days drop out, and the row with the count
  // remains.
  ASSERT_EQ(empty.rows.size(), 1U);
  EXPECT_EQ(empty.rows[0].cells[1].text, "мало данных (0 выполнений)");
}

// The spread of a day follows the same limit of thirty executions; below it the point stays, with
// its count.
TEST(TimeSplit, DayPointsSpreadFromThirtyExecutions) {
  std::map<std::int64_t, Sketch> days{{0, sketch_of({{1000, 30}})}, {86400, sketch_of({{1000, 29}})}};
  const auto points = ops::day_points(days, 0);
  ASSERT_EQ(points.size(), 2U);
  EXPECT_TRUE(points[0].spread);
  EXPECT_FALSE(points[1].spread);
  EXPECT_EQ(points[1].day, 1);
  EXPECT_EQ(points[1].count, 29U);
  // A key this close to the 64-bit maximum must give no point.
  std::map<std::int64_t, Sketch> outside{{std::numeric_limits<std::int64_t>::max() - 10, sketch_of({{1, 1}})}};
  EXPECT_TRUE(ops::day_points(outside, 0).empty());
}

// Malformed entries are skipped one by one and the rest of the list survives. A purpose needs a
// name and text that is not blank after trimming, and an empty section is dropped along with its
// title.
TEST(ProfileLists, PurposesSectionsShareColumnsAndDeferredBases) {
  const auto infobases = qel_base::json::parse(
      R"([{"name":"  ERP ","purpose":" учёт "},{"name":"BUH","purpose":"  "},{"purpose":"x"},7,{"name":"ZUP","purpose":"кадры"}])");
  EXPECT_EQ(reports::blocks::passport::purposes(*infobases), (std::vector<std::string>{"ERP — учёт", "ZUP — кадры"}));
  reports::blocks::passport::Sections sections;
  sections[1] = "8 ядер";
  sections[2] = "";
  sections[8] = "ERP 2.5";
  EXPECT_EQ(reports::blocks::passport::sections_with_text(sections),
            (std::vector<std::pair<std::string, std::string>>{{"Процессор", "8 ядер"}, {"Конфигурация", "ERP 2.5"}}));
  const auto columns = reports::blocks::passport::share_columns({{"erp", "ERP"}});
  EXPECT_EQ(columns, (std::vector<reports::TableColumn>{{"hour", "Час", ""}, {"erp", "ERP", "%"}, {"rest", "Остальное", "%"}}));
  const auto deferred = qel_base::json::parse(
      R"([{"name":"ERP","retry_at":-5},{"name":"A","retry_at":1.5},{"name":"B","retry_at":"1"},{"name":"","retry_at":1},{"name":"C","retry_at":9223372036854775808}])");
  // `retry_at` has to be an integer that fits in 64 signed bits: -5 passes, while 1.5, the text
  // "1" and 9223372036854775808, one above the maximum, do not. An empty name is refused too.
  EXPECT_EQ(metrics::sources::deferred_bases(*deferred), (std::vector<std::pair<std::string, std::int64_t>>{{"ERP", -5}}));
}

}  // namespace
}  // namespace qel_exec_reports::testing
