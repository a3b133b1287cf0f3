/*
 * Checks the parsing of small report inputs and the loading of operation summaries from a metrics
 * store. The vocabulary tests feed literals to the parsers, where a refused input comes back as an
 * empty optional. The load test first writes hours for two infobases under two rules versions,
 * then reads the same period with different labels and filters.
 */
#include <gtest/gtest.h>

#include "fixture_store.hpp"
#include "qel_exec_reports/reports/operations.hpp"
#include "qel_exec_reports/reports/pins.hpp"
#include "qel_exec_reports/reports/records.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ops = reports::operations;

// Kinds match exactly, with no trimming or change of case. `parse_i64_text` takes one leading
// sign, while a series id must consist of digits alone; both refuse a number past the 64-bit
// range.
TEST(OperationVocabulary, KindsAndNumberTexts) {
  EXPECT_EQ(ops::kind_from_str("other"), reports::OperationKind::Other);
  for (const char* text : {"Posting", " posting", "", "Report"}) EXPECT_FALSE(ops::kind_from_str(text)) << text;
  const std::pair<const char*, std::optional<std::int64_t>> i64[] = {
      {"+42", 42}, {"-42", -42}, {"-9223372036854775808", INT64_MIN}, {"+", std::nullopt}, {"-", std::nullopt},
      {"", std::nullopt}, {"4 2", std::nullopt}, {"+-4", std::nullopt}, {"9223372036854775808", std::nullopt}};
  for (const auto& [text, value] : i64) EXPECT_EQ(ops::parse_i64_text(text), value) << text;
  const std::pair<const char*, std::optional<std::int64_t>> ids[] = {
      {"42", 42}, {"+42", std::nullopt}, {"-42", std::nullopt}, {" 42", std::nullopt}, {"", std::nullopt},
      {"9223372036854775808", std::nullopt}};
  for (const auto& [text, value] : ids) EXPECT_EQ(reports::saved::pins::parse_series_id(text), value) << text;
}

TEST(OperationVocabulary, HoursOfDayAndPeriodRecords) {
  EXPECT_EQ(reports::blocks::hours_of_day({0}, 10800), (std::set<int>{3}));
  // One second before the epoch belongs to hour 23, so the division has to round down; rounding
  // toward zero would give hour 0.
  EXPECT_EQ(reports::blocks::hours_of_day({-1}, 0), (std::set<int>{23}));
  // 600 and 3000 fall in the same hour and give one element, and the missing time is skipped.
  EXPECT_EQ(reports::blocks::hours_of_day({600, 3000, std::nullopt}, 0), (std::set<int>{0}));
  EXPECT_EQ(reports::parse_period(Value::array({1, 2})), (reports::ReportPeriod{1, 2}));
  // A period needs exactly its two ends as integers: a missing or extra element, an unknown key, a
  // fraction or a number given as text makes it invalid.
  for (const Value& bad : {Value::array({1}), Value::array({1, 2, 3}), Value{{"from", 1}}, Value{{"from", 1}, {"to", 2}, {"x", 0}},
                           Value{{"from", 1.5}, {"to", 2}}, Value{{"from", "1"}, {"to", 2}}}) {
    EXPECT_FALSE(reports::parse_period(bad)) << bad;
  }
  EXPECT_EQ(reports::trim_option(std::string(" x ")), "x");
  EXPECT_FALSE(reports::trim_option(std::string("  ")));
}

TEST(OperationLoad, MergesRulesVersionsAndCoversHoursTheFilterRejects) {
  Rig rig;
  const std::int64_t from = kNow - 2 * 86400;
  // The first day holds both bases under r1. The second holds one base under r2, so the two bases
  // differ in the versions they have seen.
  write_operation_hours(*rig.store, from, 1, {"Бух", "ЗУП"}, 2, "r1");
  write_operation_hours(*rig.store, from + 86400, 1, {"Бух"}, 2, "r2");
  const std::vector<std::string> labels{"Бух"};
  const auto loaded = ops::load_summaries(*rig.store, labels, {{from, kNow}, nullptr, qel_metrics_store::Breakdown::None, false});
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->summaries.size(), 2u);
  EXPECT_EQ(loaded->summaries[0].identity.infobase, "Бух");
  // Both rules versions flow into one summary: 2 days of 24 hours with 5 executions each make 240.
  EXPECT_EQ(loaded->summaries[0].durations.count(), 2u * 24 * 5);
  EXPECT_EQ(loaded->covered_hours.size(), 48u);

  const auto posting_only = ops::load_summaries(
      *rig.store, labels,
      {{from, kNow}, [](const auto& key) { return key.kind == "form_open"; }, qel_metrics_store::Breakdown::None, false});
  ASSERT_TRUE(posting_only);
  EXPECT_EQ(posting_only->summaries.size(), 1u);
  // The filter leaves one summary, yet all 48 hours stay covered: coverage tells that data was
  // collected, not that it matched.
  EXPECT_EQ(posting_only->covered_hours.size(), 48u);

  // An empty list of labels selects no base; it does not mean all of them.
  const auto none = ops::load_summaries(*rig.store, {}, {{from, kNow}, nullptr, qel_metrics_store::Breakdown::None, false});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->summaries.empty() && none->covered_hours.empty());
  EXPECT_EQ(ops::rules_versions(*rig.store, labels, {from, kNow}, std::nullopt).value(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(ops::rules_versions(*rig.store, {"ЗУП"}, {from, kNow}, std::nullopt).value(), (std::vector<std::string>{"r1"}));
}

}  // namespace
}  // namespace qel_exec_reports::testing
