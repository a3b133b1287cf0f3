/*
 * Follows the operations of a period from the store to the report: loading summaries, giving them
 * target times and comparing them with earlier weeks. Tests write runs with write_operations, wrap
 * the store and a period in BlockArgsFixture and pass the resulting args to the functions. An
 * operation is identified by infobase, name and kind together, and the comparisons are looked up
 * by that identity. A missing history or an index that has not reached the period is an ordinary
 * result with its own text, not an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_exec_reports/reports/helpers.hpp"
#include "qel_exec_reports/reports/operation_load.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ops = reports::operations;
using reports::OperationKind;
using reports::ReportPeriod;

constexpr std::int64_t kDay = 86400;
// A Monday, far enough after the store's start for eight weeks before it.
constexpr std::int64_t kLoadFrom = kNow - 7 * kDay;

// Equal durations in microseconds, so the median of the written runs is known in advance.
std::vector<std::uint64_t> times(std::size_t n, std::uint64_t us) { return std::vector<std::uint64_t>(n, us); }

// Only the identity is filled; targets keep their defaults until assign_targets runs or a test
// sets them.
ops::OperationSummary summary(std::string infobase, std::string name, OperationKind kind) {
  ops::OperationSummary out;
  out.identity = {std::move(infobase), std::move(name), kind};
  return out;
}

TEST(OperationTargets, ProfileDefaultOrTheMedianOfTheMonthBefore) {
  Rig rig;
  auto& store = *rig.store;
  // Background jobs before the period: 10 days × 5 runs, 6 days × 10 runs, 10 days × 4 runs (49).
  for (int d = 0; d < 10; ++d) {
    // Over the ten days this operation collects 10 × 5 = 50 runs. The one below gets 13 on the
    // first day and 4 on each of the other nine, 13 + 36 = 49.
    std::vector<OperationRun> runs{{"Бух", "Обмен", "background", times(5, 1'234)},
                                   {"Бух", "Мало", "other", times(d == 0 ? 13 : 4, 5000)}};
    // Sixty runs are more than the fifty of the exchange job, yet they fall on six days, and no
    // target is derived from them. The number of days therefore matters as well as the number of
    // runs.
    if (d < 6) runs.push_back({"Бух", "Шесть дней", "background", times(10, 5000)});
    write_operations(store, kLoadFrom - (d + 1) * kDay, runs);
  }
  // The fixture sets a target for reports alone: 8 seconds in microseconds.
  BlockArgsFixture fixture{{"Бух"}, {{OperationKind::Report, 8'000'000}}, {}, {}};
  const auto args = fixture.args(store, {kLoadFrom, kLoadFrom + 7 * kDay});
  std::vector<ops::OperationSummary> list{summary("Бух", "Отчёт", OperationKind::Report),
                                          summary("Бух", "Документ", OperationKind::Posting),
                                          summary("Бух", "Обмен", OperationKind::Background),
                                          summary("Бух", "Шесть дней", OperationKind::Background),
                                          summary("Бух", "Мало", OperationKind::Other)};
  list[1].target_us = 7;
  list[1].target_origin = 0;  // set by the caller before
  ASSERT_TRUE(ops::assign_targets(args, kLoadFrom, false, list));
  // The second number tells where the target came from: 1 is the setting for the kind, 0 the value
  // the caller had already put in, which must survive, and 3 the median of earlier runs. 255 means
  // that there is no target.
  const std::pair<std::uint64_t, std::uint8_t> expected[] = {
      {8'000'000, 1}, {7, 0}, {1'234, 3}, {0, 255}, {0, 255}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].target_origin, expected[i].second) << list[i].identity.operation;
    // Without a target the value has no meaning, so it is left unchecked.
    if (expected[i].second != 255) {
      // The tolerance of 15 microseconds allows for a median that is approximate: it has to land
      // near 1234, not on it.
      EXPECT_NEAR(double(list[i].target_us), double(expected[i].first), 15) << i;
    }
  }
}

TEST(OperationLoad, IndexStateWhenNothingWasFound) {
  struct Case {
    const char* status;
    std::optional<std::string> covered;
    bool reached;
  };
  // The index has to go past the start of the period: one second beyond counts, exactly at the
  // start does not. The status may be ok or behind, but with error the same coverage is not
  // accepted.
  const Case cases[] = {{"ok", std::to_string(kLoadFrom + 1), true},
                        {"behind", std::to_string(kLoadFrom + 1), true},
                        {"ok", std::to_string(kLoadFrom), false},
                        {"error", std::to_string(kLoadFrom + 1), false},
                        {"ok", " 5", false},
                        {"ok", std::nullopt, false}};
  for (const auto& c : cases) {
    // A new store for each case, since a covered_until left by an earlier one would spoil the last
    // case, which has none.
    Rig rig;
    auto& store = *rig.store;
    ASSERT_TRUE(store.meta_set("techlog.index.status", c.status));
    if (c.covered) {
      ASSERT_TRUE(store.meta_set("techlog.index.covered_until", *c.covered));
    }
    BlockArgsFixture fixture{{"Бух"}, {}, {}, {}};
    const auto args = fixture.args(store, {kLoadFrom, kLoadFrom + kDay});
    const auto loaded = ops::load(args, {args.period, nullptr, qel_metrics_store::Breakdown::None, false});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->index_reached_period, c.reached) << c.status << " " << c.covered.value_or("-");
    // The block state is the same either way; the headline alone tells a log that was read but
    // holds no server calls from one that has not been read that far.
    const auto block = reports::blocks::needs_techlog(reports::BlockId::Posting, args, *loaded);
    EXPECT_EQ(block.state, reports::BlockState::NeedsEnable);
    EXPECT_EQ(block.headline->text, c.reached ? "в техжурнале нет вызовов сервера (событие CALL)" : "нужен техжурнал");
  }
}

TEST(OperationCompare, ChangeColumnAgainstTheComparePeriodAndItsWeeks) {
  Rig rig;
  auto& store = *rig.store;
  const ReportPeriod period{kLoadFrom, kLoadFrom + 7 * kDay};
  const ReportPeriod previous{kLoadFrom - 7 * kDay, kLoadFrom};
  // The same hours of day in both periods; eight weeks of 100 ms before.
  for (int w = 1; w <= 8; ++w)
    write_operations(store, kLoadFrom - w * 7 * kDay + 10 * 3600 + 2 * kDay, {{"Бух", "Провести", "posting", times(30, 100'000)}});
  // The previous period and the current one both have their runs at 10:00 on their first day, so
  // the comparison can pair the same hours.
  write_operations(store, previous.from + 10 * 3600, {{"Бух", "Провести", "posting", times(30, 100'000)}});
  write_operations(store, period.from + 10 * 3600,
                   {{"Бух", "Провести", "posting", times(30, 130'000)}, {"Бух", "Редко", "posting", times(3, 100'000)}});
  BlockArgsFixture fixture{{"Бух"}, {}, {}, {}};

  // Without a compare period the call succeeds with an empty result, so a caller has to test two
  // levels: the error and then the presence.
  EXPECT_FALSE(*ops::load_kind(fixture.args(store, period), false, nullptr));
  const auto args = fixture.args(store, period, previous);
  const auto comparisons = ops::load_kind(args, false, ops::rows_of_kind(OperationKind::Posting));
  ASSERT_TRUE(comparisons && *comparisons);
  const ops::OperationIdentity hot{"Бух", "Провести", OperationKind::Posting};
  ASSERT_TRUE((*comparisons)->contains(hot));
  EXPECT_TRUE((*comparisons)->at(hot).paired);
  EXPECT_EQ((*comparisons)->at(hot).current_rules_versions, (std::set<std::string>{"r1"}));

  // The median goes from 100 to 130 ms against eight steady weeks, which is a clear worsening. The
  // text is checked by its beginning, as the rest holds computed numbers.
  const auto change = ops::change_of(**comparisons, hot);
  EXPECT_EQ(change.verdict, reports::ChangeVerdict::Worse);
  EXPECT_EQ(change.text.rfind("▲ хуже ", 0), 0U) << change.text;

  auto loaded = ops::load(args, {period, ops::rows_of_kind(OperationKind::Posting), qel_metrics_store::Breakdown::None, false});
  ASSERT_TRUE(loaded);
  auto table = ops::table("Проведение", loaded->summaries, false);
  // The change column is appended last and filled from the same summaries the table was built
  // from; another list or order would put changes on the wrong rows.
  ops::add_change_column(table, loaded->summaries, **comparisons);
  ASSERT_EQ(table.columns.back().id, "change");
  ASSERT_EQ(table.rows.size(), 2U);
  EXPECT_EQ(table.rows[0].cells.back().text, change.text);
  // No week before the period holds the rare one.
  EXPECT_EQ(table.rows[1].cells.back().text, "сравнение — после 4 недель сбора (есть 0)");
  // An operation missing from the comparisons gets the same text as one with no weeks of history,
  // so the lookup does not fail.
  EXPECT_EQ(ops::change_of({}, hot).text, "сравнение — после 4 недель сбора (есть 0)");

  // The weeks are counted from the store behind the args: eight were written here, and the same
  // fixture over an empty store gives 0.
  EXPECT_EQ(*ops::period_change::history_weeks(args), 8U);
  Rig empty;
  EXPECT_EQ(*ops::period_change::history_weeks(fixture.args(*empty.store, period)), 0U);
}

TEST(OperationCompare, MergeAndMedians) {
  ops::OperationComparison c;
  c.current.add(1000);
  c.weeks[3].add(500);
  c.current_rules_versions = {"r1"};
  auto doubled = c;
  // Sketches are added week by week under the same index, so week 3 holds both runs, while the
  // rules versions are joined as a set and r1 stays single.
  ops::merge_summary(doubled, c);
  EXPECT_EQ(doubled.current.count(), 2U);
  EXPECT_EQ(doubled.weeks[3].count(), 2U);
  EXPECT_EQ(doubled.current_rules_versions, c.current_rules_versions);
  auto same = c;
  // Merging an empty comparison must change nothing.
  ops::merge_summary(same, {});
  EXPECT_EQ(same.current, c.current);
  // Weeks without data are nullopt, but the current median is a plain 0.0. A reader has to look at
  // n_current to tell no executions from a real zero.
  const auto input = ops::medians(ops::OperationComparison{});
  EXPECT_EQ(input.weekly.size(), 8U);
  EXPECT_EQ(std::ranges::count(input.weekly, std::optional<double>{}), 8);
  EXPECT_EQ(input.current, 0.0);
  EXPECT_EQ(input.n_current, 0U);
}

}  // namespace
}  // namespace qel_exec_reports::testing
