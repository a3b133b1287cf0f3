/*
 * Checks the users block where it reports operation times and compares two periods: headline
 * share, detail tables, verdict on the change, bands of active users and session counts. Most
 * tests write operations or hourly series into a fresh store, build the block or call one of its
 * helpers over the seven days ending at kNow, and compare the resulting texts and numbers. The
 * compare period, where there is one, is the seven days just before.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/users.hpp"
#include "qel_exec_reports/reports/users_change.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace users = reports::blocks::users;
using reports::OperationKind;

constexpr std::int64_t kUsersOpsDay = 86400;
constexpr std::int64_t kUsersOpsFrom = kNow - 7 * kUsersOpsDay;

// Only the number of samples matters to the band test, so each sketch holds n equal times.
ms::Sketch sketch_of(std::size_t n, std::uint64_t us) {
  ms::Sketch s;
  for (std::size_t i = 0; i < n; ++i) s.add(us);
  return s;
}

// Builds the users block alone for the seven days up to kNow. A build error is thrown and so fails
// the calling test with its text; without `compare` the block has no earlier period to be measured
// against.
reports::ReportBlock run(ms::MetricsStore& store, std::vector<std::string> labels,
                         std::optional<reports::ReportPeriod> compare = std::nullopt) {
  const BlockArgsFixture fixture{std::move(labels)};
  auto built = users::build(fixture.args(store, {kUsersOpsFrom, kNow}, compare), reports::block::new_block(reports::BlockId::Users));
  if (!built) throw std::runtime_error(ms::to_string(built.error()));
  return std::move(built->block);
}

TEST(UsersOperations, NormTextTablesAndTechLogSource) {
  Rig rig;
  // 925 of 1000 postings within the 2 s default target: 92.5 % reads 93 %.
  std::vector<std::uint64_t> times(925, 500'000);
  // Nine seconds is more than four times the 2 s target, so by the Apdex formula these 75 earn no
  // half credit: 925 / 1000 = 0.925, shown as 0,93 in the posting table. With half credit it would
  // be 0.96.
  times.insert(times.end(), 75, 9'000'000);
  write_operations(*rig.store, kUsersOpsFrom + 10 * 3600,
                   {{"Бух", "Провести", "posting", times}, {"Бух", "Фон", "background", std::vector<std::uint64_t>(5, 10)}});
  const auto block = run(*rig.store, {"Бух"});
  EXPECT_EQ(block.headline->text, "в норме 93 % операций · о сеансах данных пока нет");
  EXPECT_EQ(block.sources, (std::vector{reports::EnableSource::Techlog}));
  // Forms, postings, reports and the details of one operation: the background runs get no table.
  // The tables for forms and reports stay, with a single row saying there is nothing to show.
  ASSERT_EQ(block.details.size(), 4U);
  EXPECT_EQ(block.details[0].title, "Открытие форм");
  EXPECT_EQ(block.details[0].rows[0].cells[0].text, "открытий форм в техжурнале нет");
  EXPECT_EQ(block.details[1].title, "Проведение");
  EXPECT_EQ(block.details[1].rows.at(0).cells.back().text, "0,93");
  EXPECT_EQ(block.details[2].rows[0].cells[0].text, "отчётов в техжурнале нет");
  EXPECT_EQ(block.details[3].title, "Провести — подробнее");
}

TEST(UsersOperations, IndexNoteWithoutOperationHours) {
  Rig rig;
  // These two entries say the tech log was indexed up to kNow. With no operations stored, the
  // headline then says the log holds no server calls, instead of asking for the tech log to be
  // enabled.
  ASSERT_TRUE(rig.store->meta_set("techlog.index.status", "ok"));
  ASSERT_TRUE(rig.store->meta_set("techlog.index.covered_until", std::to_string(kNow)));
  const auto block = run(*rig.store, {"Бух"}, reports::ReportPeriod{kUsersOpsFrom - 7 * kUsersOpsDay, kUsersOpsFrom});
  EXPECT_EQ(block.headline->text, "о сеансах данных пока нет · APDEX — в техжурнале нет вызовов сервера (событие CALL)");
  // A compare period was passed, but with no figure for either period there is no change to show.
  EXPECT_FALSE(block.headline->change);
  EXPECT_TRUE(block.details.empty());
}

TEST(UsersOperations, ApdexChangeAgainstTheComparePeriod) {
  struct Case {
    int weeks;
    std::string rules_now;
    std::uint64_t slow_now;
    reports::ChangeVerdict verdict;
  };
  // The first three cases have the same ten slow runs, so it is the length of the history and the
  // rules text that decide between a reason not to compare and a real verdict.
  const Case cases[] = {
      {3, "r1", 10, reports::ChangeVerdict::ShortHistory},
      {8, "r2", 10, reports::ChangeVerdict::RulesChanged},
      {8, "r1", 10, reports::ChangeVerdict::Worse},
      {8, "r1", 0, reports::ChangeVerdict::Same},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto& store = *rig.store;
    // Always 100 runs, `slow` of them at 60 s. With none slow the score is 1.00, with ten it is
    // 0.90, hence the change of -0.10, or -10 hundredths, expected below.
    const auto run_of = [](std::uint64_t slow, std::string rules) {
      std::vector<std::uint64_t> times(100 - slow, 100'000);
      times.insert(times.end(), slow, 60'000'000);
      return OperationRun{"Бух", "Провести", "posting", times, std::move(rules)};
    };
    // One batch a week going back from the report period, each two days and ten hours into its
    // week. The batch for w = 1 falls in the compare week.
    for (int w = 1; w <= c.weeks; ++w) write_operations(store, kUsersOpsFrom - w * 7 * kUsersOpsDay + 2 * kUsersOpsDay + 10 * 3600, {run_of(0, "r1")});
    // A second batch in the compare week, exactly seven days before the report's own batch.
    write_operations(store, kUsersOpsFrom - 7 * kUsersOpsDay + 10 * 3600, {run_of(0, "r1")});
    write_operations(store, kUsersOpsFrom + 10 * 3600, {run_of(c.slow_now, c.rules_now)});
    const auto block = run(store, {"Бух"}, reports::ReportPeriod{kUsersOpsFrom - 7 * kUsersOpsDay, kUsersOpsFrom});
    // The change is present even when the periods can't be compared; its verdict then carries the
    // reason.
    ASSERT_TRUE(block.headline->change) << c.weeks;
    EXPECT_EQ(block.headline->change->verdict, c.verdict) << block.headline->change->text;
    if (c.verdict == reports::ChangeVerdict::Worse) {
      EXPECT_EQ(block.headline->change->text, "▲ хуже на 0,10");
      EXPECT_EQ(block.headline->change->amount, (reports::ChangeAmount{-10, reports::AmountUnit::ApdexHundredths}));
    }
  }
}

TEST(UsersOperations, BandsOfActiveUsers) {
  const std::int64_t h = kUsersOpsFrom;
  // The number of operations in each hour, matched by timestamp with the active users below. Hours
  // of one band are added up: 7.5 and 6 users both fall in 6–10, giving 21 + 5 = 26 calls over 2
  // hours.
  std::map<std::int64_t, ms::Sketch> hours{{h, sketch_of(21, 1000)},          {h + 3600, sketch_of(22, 1000)},
                                           {h + 7200, sketch_of(12, 1000)},   {h + 3 * 3600, sketch_of(40, 1000)},
                                           {h + 4 * 3600, sketch_of(5, 1000)}};
  const std::map<std::int64_t, double> active{{h, 7.5}, {h + 3600, 5}, {h + 7200, 12}, {h + 3 * 3600, 0.4}, {h + 4 * 3600, 6}};
  const auto table = users::users_band_table(hours, active, true);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->title, "Время операций против числа активных пользователей (сумма по базам, человек в двух базах считается дважды)");
  ASSERT_EQ(table->rows.size(), 3U);
  // The number beside the text is the middle of the band: (1 + 5) / 2 = 3, and 8 for 6–10.
  EXPECT_EQ(table->rows[0].cells[0], (reports::TableCell{"1–5", 3.0}));
  // The 22 calls come from the hour with 5 users alone. The hour with 0.4 users belongs to no
  // band; its 40 calls would have made this 62.
  EXPECT_EQ(table->rows[0].cells[2].text, "мало данных (22 вызова)");
  EXPECT_EQ(table->rows[1].cells[0], (reports::TableCell{"6–10", 8.0}));
  EXPECT_EQ(table->rows[1].cells[1], (reports::TableCell{"2", 2.0}));
  EXPECT_EQ(table->rows[1].cells[2].text, "мало данных (26 вызовов)");
  EXPECT_EQ(table->rows[2].cells[2].text, "мало данных (12 вызовов)");
  EXPECT_EQ(table->rows[2].cells[3].text, "—");
  // Without hours of active users there is nothing to group by, so no table comes back.
  EXPECT_FALSE(users::users_band_table(hours, {}, false));
}

// Writes hour buckets straight into the hour layer, under a series that is registered first
// because buckets refer to it by id. Points are (hour, average, maximum).
void write_series(ms::MetricsStore& store, const std::string& name, const std::string& source,
                  const std::vector<std::tuple<std::int64_t, double, double>>& points) {
  const auto id = must(ms::ensure_series(store, name, "", source));
  std::vector<ms::SeriesBucket> buckets;
  for (const auto& [ts, avg, max] : points) buckets.push_back({id, ts, 0, avg, max, 1});
  must(ms::write_buckets(store, ms::Layer::Hour, buckets));
}

TEST(UsersChange, ActiveUsersNoteBeyondATenth) {
  struct Case {
    double now;
    double before;
    std::optional<std::string> note;
  };
  // The note needs a difference of more than a tenth: 110 against 100 is exactly a tenth and gives
  // none. Neither does a compare value of 0, from which no percentage can be taken.
  const Case cases[] = {{115, 100, "пользователей было на 15 % больше — учтите при сравнении"},
                        {110, 100, std::nullopt},
                        {85, 100, "пользователей было на 15 % меньше — учтите при сравнении"},
                        {5, 0, std::nullopt}};
  const reports::ReportPeriod before{kUsersOpsFrom - 7 * kUsersOpsDay, kUsersOpsFrom};
  for (const auto& c : cases) {
    Rig rig;
    // Two infobases share the peak hour.
    write_series(*rig.store, "techlog.Бух.active_users", "techlog", {{kUsersOpsFrom + 3600, c.now - 1, 0}, {before.from, c.before, 0}});
    // The one user here and c.now - 1 in the other infobase add up to c.now in the same hour, 114
    // + 1 = 115. The maxima are all 0, so the peak has to come from the averages.
    write_series(*rig.store, "techlog.ЗУП.active_users", "techlog", {{kUsersOpsFrom + 3600, 1, 0}});
    const BlockArgsFixture fixture{{"Бух", "ЗУП"}};
    const auto change = reports::build::users_change_sentence(fixture.args(*rig.store, {kUsersOpsFrom, kNow}), before);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->users_note, c.note) << c.now;
    EXPECT_EQ(change->active_users, static_cast<std::uint32_t>(c.now));
    EXPECT_EQ(change->compare_active_users, static_cast<std::uint32_t>(c.before));
  }
  Rig empty;
  const BlockArgsFixture fixture{{"Бух"}};
  const auto none = reports::build::peak_active_users(*empty.store, fixture.args(*empty.store, {kUsersOpsFrom, kNow}).catalog, {"Бух"}, {kUsersOpsFrom, kNow});
  ASSERT_TRUE(none);
  // A store without the series is a valid answer with no hours, not an error.
  EXPECT_FALSE(none->has_hours);
}

TEST(UsersChange, ClusterSessionsOfOneInfobase) {
  Rig rig;
  write_series(*rig.store, "cluster.Бух.sessions", "collector", {{kUsersOpsFrom, 0, 0}, {kUsersOpsFrom + 3600, 0, 0}});
  // The cluster shows only zeros for this infobase, so the event log estimate takes over: usual is
  // 5, midway between 4 and 6, and the peak is the larger maximum, 7.
  write_series(*rig.store, "eventlog.Бух.sessions_estimate", "eventlog", {{kUsersOpsFrom, 4, 4}, {kUsersOpsFrom + 3600, 6, 7}});
  write_series(*rig.store, "cluster.ЗУП.sessions", "collector", {{kUsersOpsFrom, 0, 0}});
  const BlockArgsFixture fixture{{"Бух"}};
  const auto args = fixture.args(*rig.store, {kUsersOpsFrom, kNow});
  const auto buh = users::cluster_sessions(*rig.store, args.catalog, "Бух", {kUsersOpsFrom, kNow});
  ASSERT_TRUE(buh);
  EXPECT_EQ(buh->usual, 5.0);
  EXPECT_EQ(buh->peak, 7.0);
  EXPECT_TRUE(buh->estimated);
  ASSERT_TRUE(buh->series_ref);
  EXPECT_TRUE(buh->series_ref->starts_with("qel-metrics:"));
  const auto zup = users::cluster_sessions(*rig.store, args.catalog, "ЗУП", {kUsersOpsFrom, kNow});
  // Zeros with no estimate to replace them still count as recorded hours: the peak is 0, but there
  // is no usual value. An infobase without any series, below, has neither hours nor a peak.
  EXPECT_FALSE(zup->usual);
  EXPECT_TRUE(zup->has_hours);
  EXPECT_EQ(zup->peak, 0.0);
  EXPECT_FALSE(zup->estimated);
  const auto none = users::cluster_sessions(*rig.store, args.catalog, "Нет", {kUsersOpsFrom, kNow});
  EXPECT_FALSE(none->has_hours);
  EXPECT_FALSE(none->peak);
}

}  // namespace
}  // namespace qel_exec_reports::testing
