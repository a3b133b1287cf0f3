/*
 * Checks the block that says how many more people the server can carry. The first tests feed
 * hand-made model answers and series to the functions that word the headline, the forecast table,
 * the caveats and the self-check. The next ones cover the hourly records the model works from: the
 * slowdown as a weighted median, the lock share and the spikes. The fixture then writes tech-log
 * hours and change marks to a store and follows them through the collected window to the finished
 * block, and at the end to the forecast saved by a whole report build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_exec_core/db/capacity_forecasts.hpp"
#include "qel_exec_reports/commands.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/capacity.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace cap = reports::blocks::capacity;
namespace model = reports::capacity::model;
using reports::BlockState;
using reports::ReportPeriod;
using reports::TableCell;

// The two fields between the limits and the usual load stay empty. Limits are absolute numbers of
// people; the headline subtracts the usual load from them.
model::Estimate estimate(model::Limit lower, model::Limit upper, double usual, double max, model::CapacityStop stop) {
  return {lower, upper, std::nullopt, std::nullopt, usual, max, stop};
}

TEST(CapacityHeadline, TextsOfTheModelsAnswers) {
  using model::Beyond;
  using model::Within;
  struct Case {
    model::CapacityForecast answer;
    BlockState state;
    std::string text;
  };
  const auto stop1 = model::CapacityStop::ResponseTime;
  // The refusals name the first thing that is short: with 42 of 100 hours it is hours, with 130 of
  // 100 it is days, 6 of 10. A load from 10 to 19.5 is less than twofold and lacks spread; from 10
  // to 20 the spread is enough and the levels, 3 of 5, are named. With a usual load of 25, limits
  // of 37.4 and 37.6 leave 12.4 and 12.6, shown as 12 to 13; 37.4 and 37.45 both round to 12 and
  // merge. A limit of 25.4 leaves 0.4, which rounds to nobody.
  const std::vector<Case> cases{
      {model::Refused{model::UnevenData{}}, BlockState::Collecting, "данные слишком неровные для прогноза"},
      {model::Refused{model::NeedsTechlog{}}, BlockState::NeedsEnable, "нужен техжурнал"},
      {model::Refused{model::TooShort{42, 100, 3, 10}}, BlockState::Collecting, "42 из 100 рабочих часов"},
      {model::Refused{model::TooShort{130, 100, 6, 10}}, BlockState::Collecting, "6 из 10 суток"},
      {model::Refused{model::FlatLoad{10, 19.5, 7, 5}}, BlockState::Collecting,
       "нагрузка почти ровная: от 10 до 19,5 человек — предел не виден, нужен разброс хотя бы вдвое"},
      {model::Refused{model::FlatLoad{10, 20, 3, 5}}, BlockState::Collecting, "нужно больше разных уровней нагрузки: набрано 3 из 5"},
      {estimate(Within{37.4}, Within{37.6}, 25, 40, stop1), BlockState::Ready,
       "ещё от 12 до 13 человек при нынешнем составе работы. упрёмся во время ответа"},
      {estimate(Within{37.4}, Within{37.45}, 25, 40, stop1), BlockState::Ready,
       "ещё 12 человек при нынешнем составе работы. упрёмся во время ответа"},
      {estimate(Within{37.4}, Beyond{}, 25, 40, stop1), BlockState::Ready,
       "ещё не меньше 12 человек при нынешнем составе работы, дальше двух максимумов не видно. упрёмся во время ответа"},
      {estimate(Within{25.4}, Within{30}, 25, 40, model::CapacityStop::Locks), BlockState::Ready,
       "уже сейчас упираемся в блокировки, железо не поможет"},
      {estimate(Beyond{}, Beyond{}, 25, 40, model::CapacityStop::None), BlockState::Ready, "предел не виден в пределах двух максимумов"},
      {estimate(Beyond{}, Beyond{}, 25, 40, model::CapacityStop::Processor), BlockState::Ready,
       "не меньше чем вдвое больше, чем было. раньше кончится процессор этой машины"},
  };
  for (const auto& c : cases) {
    const auto [state, text] = cap::headline_of(c.answer);
    EXPECT_EQ(state, c.state) << c.text;
    EXPECT_EQ(text, c.text);
  }
}

TEST(CapacityHeadline, TheChangeMarkNamesTheDayTheForecastCountsFrom) {
  cap::CapacitySeries series;
  // Without a mark the text passes through unchanged.
  EXPECT_EQ(cap::change_mark_text(series, 0, "нужен техжурнал").text, "нужен техжурнал");
  // 1 January local time at +3 h, still 31 December in UTC.
  series.change_mark = cap::ChangeMark{"ops_rules_change", kNow - 3600};
  EXPECT_EQ(cap::change_mark_text(series, 10800, "нужен техжурнал").text, "нужен техжурнал, считаем с 1 января: смена правил разбора");
  // A kind with no wording of its own is shown as it is, so a new kind of mark still gives a
  // readable line.
  series.change_mark->kind = "custom_kind";
  EXPECT_EQ(cap::change_mark_text(series, 10800, "x").text, "x, считаем с 1 января: custom_kind");
}

// Takes the first cell of each row, so each row must have at least one.
std::vector<std::string> column_texts(const reports::ReportTable& table) {
  std::vector<std::string> out;
  for (const auto& row : table.rows) out.push_back(row.cells[0].text);
  return out;
}

TEST(CapacityDetails, ForecastTableAndCaveats) {
  cap::CapacitySeries series;
  // Needed for the date in the table: the window's end is exclusive, so its last second, kNow - 1,
  // falls on 31.12.2025.
  series.window_end = kNow;
  const auto e = estimate(model::Within{37.4}, model::Beyond{}, 25, 40, model::CapacityStop::ResponseTime);
  // A dot with spaces around it, "(local)" and an empty name all mean this machine, so the
  // processor caveat speaks of this one.
  reports::build::ReportHosts hosts{{" . ", "(local)", ""}, {"srv"}, {}};
  // The headline already says the forecast holds for the present mix of work, so that caveat is
  // left out of the list. Two infobases bring the note about people counted twice into the title.
  auto details = cap::estimate_details(e, series, 2, hosts, 0, std::nullopt, "ещё 12 человек при нынешнем составе работы");
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].title, "Прогноз: разных людей за час (человек в двух базах считается дважды)");
  EXPECT_EQ(details[0].rows[0].cells,
            (std::vector<TableCell>{{"37,4", 37.4},
                                    {"не меньше чем вдвое больше, чем было", std::nullopt},
                                    {"25", 25.0},
                                    {"40", 40.0},
                                    {"31.12.2025", static_cast<double>(kNow - 1)},
                                    {"упрёмся во время ответа", std::nullopt}}));
  EXPECT_EQ(details[1].title, "Оговорки");
  EXPECT_EQ(column_texts(details[1]), (std::vector<std::string>{"не дальше двух максимумов виденной нагрузки",
                                                                "предварительно, до проверки на настоящих серверах 1С",
                                                                "процессор — этой машины"}));
  // One server is elsewhere and "srv" is this machine by its own name, hence "some of the
  // infobases". The headline passed next doesn't mention the mix of work, so that caveat comes
  // first.
  hosts.dbms_hosts = {"sql-remote", "srv"};
  details = cap::estimate_details(e, series, 1, hosts, 0, std::nullopt, "предел не виден в пределах двух максимумов");
  EXPECT_EQ(details[0].title, "Прогноз: разных людей за час");
  EXPECT_EQ(column_texts(details[1]).front(), "при нынешнем составе работы");
  EXPECT_EQ(column_texts(details[1]).back(), "у части баз СУБД на другом сервере");
  // The only server is elsewhere. Its name carries a protocol and a port, which must not hide
  // that.
  hosts.dbms_hosts = {"tcp:sql-remote,1433"};
  details = cap::estimate_details(e, series, 1, hosts, 0, std::nullopt, "");
  EXPECT_EQ(column_texts(details[1]).back(), "СУБД на другом сервере, её процессор здесь не виден");
}

TEST(CapacityDetails, SelfCheckOfTheStoredForecast) {
  cap::CapacitySeries series;
  series.window_end = kNow;
  // Five hours at 41 people, half again as slow as usual.
  for (int i = 0; i < 5; ++i) series.hours.push_back({std::nullopt, std::nullopt, kNow - (i + 1) * 3600, 41, 1.6, 50});
  const std::int64_t march5 = 1772712000;  // 2026-03-05T12:00:00Z
  struct Case {
    std::optional<double> lower;
    std::optional<double> upper;
    double stored_max;
    double now_max;
    bool slowed;
    std::optional<std::string> text;
  };
  // Nothing is said while the load has not grown past the stored maximum, as with 40 against 40.
  // After that three outcomes are possible: slowed hours name the load at which they came, here
  // 41; a load of 45 above the upper limit of 40 without slowing means the forecast was cautious;
  // a load of 25, still below the limits, means it holds. That last answer must also cope with a
  // lower limit above the upper one, 30.4 and 30.2, and with no limits at all.
  const std::vector<Case> cases{
      {30, 40, 40, 40, true, std::nullopt},
      {30, 40, 20, 45, true, "5 марта прогнозировали предел 30–40 человек, замедление в 1,5 раза наступило на 41"},
      {30, std::nullopt, 20, 45, true,
       "5 марта прогнозировали предел не меньше 30 человек (дальше двух максимумов не видно); замедление в 1,5 раза наступило на 41"},
      {30, 40, 20, 45, false, "5 марта прогнозировали предел 30–40 человек, сейчас уже до 45, а замедления в 1,5 раза нет — прогноз был осторожным"},
      {30.4, 30.2, 20, 25, false, "прогноз пока держится: сейчас до 25 человек"},
      {std::nullopt, std::nullopt, 20, 25, false, "прогноз пока держится: сейчас до 25 человек"},
  };
  for (const auto& c : cases) {
    // A copy, because clearing the hours for one case must not take them from the next.
    auto one = series;
    if (!c.slowed) one.hours.clear();
    const auto e = estimate(model::Within{50}, model::Within{60}, 25, c.now_max, model::CapacityStop::ResponseTime);
    const reports::build::DeferredForecast stored{c.lower, c.upper, c.stored_max, march5};
    const auto details = cap::estimate_details(e, one, 1, {}, 0, stored, "");
    // With nothing to judge there are just the forecast and the caveats, and index 1 would be the
    // caveats table.
    if (!c.text) {
      EXPECT_EQ(details.size(), 2u);
      continue;
    }
    ASSERT_EQ(details.size(), 3u) << *c.text;
    EXPECT_EQ(details[1].title, "Самопроверка прогноза");
    EXPECT_EQ(details[1].rows[0].cells[0].text, *c.text);
  }
  // A forecast saved before the change that starts the window is not judged.
  series.change_mark = cap::ChangeMark{"config_update", march5 + 1};
  const auto e = estimate(model::Within{50}, model::Within{60}, 25, 45, model::CapacityStop::ResponseTime);
  EXPECT_EQ(cap::estimate_details(e, series, 1, {}, 0, reports::build::DeferredForecast{30, 40, 20, march5}, "").size(), 2u);
}

TEST(CapacityHours, RecordsNeedPeopleThirtyCallsAndARatio) {
  struct Case {
    const char* name;
    cap::HourAccumulator acc;
    double people;
    std::optional<double> slowdown;
    std::optional<double> lock_share;
  };
  // Thirty calls are the least a record needs, and 29 give none. The lock share is 25 / 100 = 0.25
  // and stays empty when the total is 0, so there is no division by zero. In the half case the
  // weights are 10 and 10 and the median lies between 1.0 and 2.0, giving 1.5. In the last one
  // they add up to 35; in sorted order 1.0 brings 10 and 2.0 brings 30, which is past half.
  const std::vector<Case> cases{
      {"29 calls", {{{1.2, 29}}, 29, 0, 0, 0}, 3, std::nullopt, std::nullopt},
      {"30 calls", {{{1.2, 30}}, 30, 100, 25, 0}, 3, 1.2, 0.25},
      {"no people", {{{1.2, 30}}, 30, 0, 0, 0}, 0, std::nullopt, std::nullopt},
      {"no ratio", {{}, 40, 0, 0, 0}, 3, std::nullopt, std::nullopt},
      {"exact half takes the mean", {{{2.0, 10}, {1.0, 10}}, 30, 0, 0, 0}, 3, 1.5, std::nullopt},
      {"weighted median", {{{3.0, 5}, {1.0, 10}, {2.0, 20}}, 35, 0, 0, 0}, 3, 2.0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = cap::hour_record(7200, c.acc, c.people, 55.0);
    // Having a slowdown in the case stands for having a record at all, so cases without one end
    // here.
    ASSERT_EQ(record.has_value(), c.slowdown.has_value()) << c.name;
    if (!record) continue;
    EXPECT_EQ(record->slowdown, *c.slowdown) << c.name;
    EXPECT_EQ(record->lock_share, c.lock_share) << c.name;
    EXPECT_EQ(record->cpu, 55.0);
    EXPECT_EQ(record->calls, c.acc.calls);
  }
}

// The slowdown as the sorted walk over the ratios finds it.
double sorted_weighted_median(std::vector<std::pair<double, std::uint64_t>> ratios) {
  // The list must not be empty: the walk below reads the first ratio without asking.
  std::ranges::stable_sort(ratios, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t total = 0;
  for (const auto& r : ratios) total += r.second;
  std::uint64_t seen = 0;
  // Needs no bound, since at the last ratio seen equals total and one of the two returns is taken.
  for (std::size_t i = 0;; ++i) {
    seen += ratios[i].second;
    // Compares the total with twice the running weight, which stays in whole numbers and makes the
    // exact half a true equality. For weights 15 and 15 the first step gives 30 == 30, and the
    // next line takes the mean of the two ratios.
    if (total < 2 * seen) return ratios[i].first;
    if (total == 2 * seen) return i + 1 < ratios.size() ? (ratios[i].first + ratios[i + 1].first) / 2 : ratios[i].first;
  }
}

TEST(CapacityHours, TheSlowdownIsTheSortedWalksOnTiesAndShortInputs) {
  using Ratios = std::vector<std::pair<double, std::uint64_t>>;
  // Small shapes where a shortcut could slip. In the third the weights are 10, 10 and 20: half is
  // reached at the end of the run of 1.0, so the answer is (1 + 3) / 2 = 2, and pairing the two
  // equal entries instead would give 1.
  std::vector<Ratios> cases{
      {{1.5, 30}},
      {{2.0, 15}, {1.0, 15}},
      {{1.0, 10}, {1.0, 10}, {3.0, 20}},
      {{3.0, 20}, {1.0, 5}, {1.0, 15}},
      {{2.0, 10}, {2.0, 10}, {2.0, 10}, {1.0, 30}},
      {{5.0, 7}, {4.0, 7}, {3.0, 7}, {2.0, 7}, {1.0, 7}, {0.5, 7}},
      {{0.25, 40}, {8.0, 5}, {8.0, 5}, {0.25, 10}},
  };
  // Longer inputs with few distinct ratios, so that equal runs hold the half.
  std::mt19937_64 random(7);
  // Ratios are one of six values from 0.5 to 3.0 and weights run from 5 to 8, so any list longer
  // than six has ties.
  for (int n = 1; n <= 60; ++n) {
    Ratios ratios;
    for (int i = 0; i < n; ++i)
      ratios.emplace_back(0.5 * static_cast<double>(random() % 6 + 1), random() % 4 + 5);
    cases.push_back(std::move(ratios));
  }
  for (const auto& ratios : cases) {
    // With 100 calls and 2 people the record is always made, so the ratios alone decide the
    // result.
    cap::HourAccumulator acc{ratios, 100, 0, 0, 0};
    const auto record = cap::hour_record(3600, acc, 2, std::nullopt);
    ASSERT_TRUE(record) << ratios.size();
    // Compared exactly and not within a tolerance: both ways must pick the same ratios and average
    // them alike.
    EXPECT_EQ(record->slowdown, sorted_weighted_median(ratios)) << ratios.size() << " ratios, first " << ratios[0].first;
  }
}

TEST(CapacityHours, ABackgroundBurstIsASpikeOfItsHourOfDay) {
  std::map<std::int64_t, double> series;
  std::set<std::int64_t> people;
  for (int h = 0; h < 10 * 24; ++h) {
    // The burst is on the sixth day at 03:00, with 100 against 10 at that hour on the other nine
    // days. People are present in each hour.
    series[h * 3600] = h == 5 * 24 + 3 ? 100 : 10;
    people.insert(h * 3600);
  }
  EXPECT_EQ(reports::blocks::hourly::spike_hours(series, people, 0), (std::set<std::int64_t>{(5 * 24 + 3) * 3600}));
  // Without five busy values the floor is 0 and each hour stands alone.
  const std::map<std::int64_t, double> quiet{{3 * 3600, 1}, {27 * 3600, 1}, {51 * 3600, 3}};
  EXPECT_EQ(reports::blocks::hourly::spike_hours(quiet, {}, 0), (std::set<std::int64_t>{}));
  // All four hours are 03:00 on days in a row, as 27 = 24 + 3. The last one, 4 against three days
  // of 1, stands out.
  EXPECT_EQ(reports::blocks::hourly::spike_hours({{3 * 3600, 1}, {27 * 3600, 1}, {51 * 3600, 1}, {75 * 3600, 4}}, {}, 0),
            (std::set<std::int64_t>{75 * 3600}));
}

class CapacityBlock : public ::testing::Test {
 protected:
  void SetUp() override { fixture.labels = {"Бух"}; }
  // A mark without an infobase concerns all of them; with a name it concerns that one.
  void mark(const std::string& kind, std::int64_t ts, std::optional<std::string> infobase) {
    const std::vector<ms::Moment> moments{{kind, "info", "collector", ts, "Отметка", std::nullopt, std::move(infobase)}};
    must(ms::moments::write_moments(*rig.store, moments));
  }
  Rig rig;
  // Its args() reads the series catalogue at the call, so a test writes to the store first and
  // asks for the arguments after.
  BlockArgsFixture fixture;
  const ReportPeriod week{kNow - 7 * 86400, kNow};
};

TEST_F(CapacityBlock, WithoutTheTechLogItAsksForIt) {
  // The store is empty, so there is no source to list, no gap to report and no forecast to hand
  // on.
  auto built = cap::build(fixture.args(*rig.store, week), reports::block::new_block(reports::BlockId::Capacity));
  ASSERT_TRUE(built);
  const auto& block = built->block;
  EXPECT_EQ(block.state, BlockState::NeedsEnable);
  EXPECT_EQ(block.enable_source, reports::EnableSource::Techlog);
  ASSERT_TRUE(block.headline);
  EXPECT_EQ(block.headline->text, "нужен техжурнал");
  EXPECT_TRUE(block.sources.empty());
  EXPECT_EQ(block.coverage_gaps, std::nullopt);
  EXPECT_TRUE(block.details.empty());
  EXPECT_FALSE(built->forecast);
}

TEST_F(CapacityBlock, TheWindowStartsAtTheLastChangeOfTheseInfobases) {
  // Three marks, one of which counts. The latest belongs to ЗУП, which is not in the labels, and
  // the platform update is older than the first.
  mark("config_update", kNow - 30 * 86400 + 100, std::nullopt);
  mark("config_update", kNow - 10 * 86400, "ЗУП");
  mark("platform_update", kNow - 100 * 86400, std::nullopt);
  auto series = must(cap::collect_series(fixture.args(*rig.store, week), fixture.labels));
  ASSERT_TRUE(series.change_mark);
  EXPECT_EQ(series.change_mark->kind, "config_update");
  // The change came 100 seconds into an hour. That hour mixes work before and after it, so the
  // window starts at the next full one.
  EXPECT_EQ(series.window_start, kNow - 30 * 86400 + 3600);
  EXPECT_EQ(series.window_end, kNow);
  EXPECT_TRUE(std::holds_alternative<model::NeedsTechlog>(series.check));

  Rig fresh;
  auto none = must(cap::collect_series(fixture.args(*fresh.store, week), fixture.labels));
  EXPECT_FALSE(none.change_mark);
  // With no mark in the store the window has its full length.
  EXPECT_EQ(none.window_start, kNow - cap::kWindowSeconds);
}

TEST_F(CapacityBlock, AChangeOfTodayWithEarlierTechLogIsTooShortNotMissing) {
  // Ten days back is before both the window and the report week. It proves only that the tech log
  // is on, and that turns "needs the tech log" into "too short".
  write_operations(*rig.store, kNow - 10 * 86400, {{"Бух", "Документ.Заказ", "form_open", {1000, 2000}}});
  mark("config_update", kNow - 5 * 3600, std::nullopt);
  const auto series = must(cap::collect_series(fixture.args(*rig.store, week), fixture.labels));
  // A change exactly on the hour keeps that hour; there is nothing to round up.
  EXPECT_EQ(series.window_start, kNow - 5 * 3600);
  EXPECT_TRUE(std::holds_alternative<model::TooShort>(series.check));
  // The report period's tech-log hours before the window still count as covered.
  Rig other;
  write_operations(*other.store, kNow - 3 * 86400, {{"Бух", "Документ.Заказ", "form_open", {1000, 2000}}});
  // Written directly, because mark() writes to the fixture's own store and not to this one.
  const std::vector<ms::Moment> today{{"config_update", "info", "collector", kNow - 5 * 3600, "Отметка", std::nullopt, std::nullopt}};
  must(ms::moments::write_moments(*other.store, today));
  const auto covered = must(cap::collect_series(fixture.args(*other.store, week), fixture.labels));
  EXPECT_EQ(covered.covered_hours, std::vector<std::int64_t>{kNow - 3 * 86400});
  auto built = cap::build(fixture.args(*other.store, week), reports::block::new_block(reports::BlockId::Capacity));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->block.state, BlockState::Collecting);
  EXPECT_EQ(built->block.sources, std::vector<reports::EnableSource>{reports::EnableSource::Techlog});
  // The window is five hours long and holds no operations, hence 0 of 100. It starts at 19:00 on
  // 31 December, the day the text names.
  EXPECT_EQ(built->block.headline->text, "0 из 100 рабочих часов, считаем с 31 декабря: обновление конфигурации");
}

// Two weeks before kNow: people follow the hour of the day, 5 to 28, and
// form opens slow down with them.
void write_rising_load(ms::MetricsStore& store) {
  const auto people = must(ms::ensure_series(store, "techlog.Бух.active_users", "", "techlog"));
  std::vector<ms::SeriesBucket> buckets;
  for (int h = 0; h < 14 * 24; ++h) {
    const std::int64_t hour = kNow - 14 * 86400 + h * 3600;
    // Runs from 5 to 28 people each day, more than the twofold spread a forecast needs.
    const double p = 5 + h % 24;
    buckets.push_back({people, hour, p, p, p, 1});
    std::vector<std::uint64_t> durations;
    // The time grows with the square of the load: the factor is 1.05 at 5 people and 2.568 at 28,
    // so busy hours are well past one and a half times the quiet ones. Forty calls an hour are
    // above the thirty a record needs, and the small term with i keeps the durations from being
    // all alike.
    for (int i = 0; i < 40; ++i) durations.push_back(static_cast<std::uint64_t>(1000 * (1 + 0.002 * p * p) * (1 + 0.001 * i)));
    write_operations(store, hour, {{"Бух", "Документ.Заказ", "form_open", durations}});
  }
  must(ms::write_buckets(store, ms::Layer::Hour, buckets));
}

TEST_F(CapacityBlock, TwoWeeksOfRisingLoadGiveAForecastToSave) {
  write_rising_load(*rig.store);
  // Its stored maximum is 20 and the load now reaches 28, so there is something to judge and the
  // self-check table appears. It must be set before args() is called, which passes it on.
  fixture.deferred = reports::build::DeferredForecast{20, 26, 20, kNow - 30 * 86400};
  auto built = cap::build(fixture.args(*rig.store, week), reports::block::new_block(reports::BlockId::Capacity));
  ASSERT_TRUE(built);
  const auto& block = built->block;
  EXPECT_EQ(block.state, BlockState::Ready);
  EXPECT_EQ(block.history.days, 14u);
  ASSERT_TRUE(block.headline);
  // A prefix test: rfind starting at 0 can match only at the start. The number itself is left
  // open.
  EXPECT_EQ(block.headline->text.rfind("ещё ", 0), 0u) << block.headline->text;
  ASSERT_EQ(block.details.size(), 3u);
  EXPECT_EQ(block.details[0].title, "Прогноз: разных людей за час");
  EXPECT_EQ(block.details[1].title, "Самопроверка прогноза");
  EXPECT_EQ(block.details[2].title, "Оговорки");
  ASSERT_TRUE(built->forecast);
  EXPECT_EQ(built->forecast->window_end, kNow - 1);
  EXPECT_EQ(built->forecast->max_people, 28);
  // The saved reason is the same text the forecast table shows in its last cell.
  EXPECT_EQ(built->forecast->stop, block.details[0].rows[0].cells[5].text);
}

TEST_F(CapacityBlock, TheBuildPutsAFreshForecastAside) {
  write_rising_load(*rig.store);
  // A report over all infobases takes its labels from the profile, so the name here must be the
  // one the operations were written under.
  rig.set_profile(Value{{"infobases", Value::array({{{"id", "b1"}, {"name", "Бух"}}})}});
  const Value request{{"infobase", "all"}, {"period", {{"from", week.from}, {"to", week.to}}}};
  const auto newest = [&] {
    std::optional<qel_exec_core::db::capacity_forecasts::ForecastSnapshot> out;
    rig.with_db([&](sqlite3* connection) {
      // The bound lies ten days after kNow, beyond both clock settings below, so a forecast saved
      // at either time would be found.
      auto read = qel_exec_core::db::capacity_forecasts::latest_before(connection, kNow + 10 * 86400);
      ASSERT_TRUE(read);
      out = *read;
    });
    return out;
  };
  // Two days after the window's end the forecast is stale and not kept.
  rig.clock->set(std::chrono::system_clock::time_point{std::chrono::seconds{kNow + 2 * 86400}});
  const Value stale = payload_of(rig.send(report_entries(rig.deps()), "qel/report.build", request));
  ASSERT_EQ(stale["blocks"][7]["id"], "capacity");
  EXPECT_EQ(stale["blocks"][7]["state"], "ready");
  // The block is ready, so the forecast was made and only its age kept it from being saved. This
  // has to run first, while nothing has been saved yet.
  EXPECT_FALSE(newest());

  rig.clock->set(std::chrono::system_clock::time_point{std::chrono::seconds{kNow}});
  payload_of(rig.send(report_entries(rig.deps()), "qel/report.build", request));
  const auto saved = newest();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->max_people, 28);
  // Stamped with the clock's time; the request is the same as before, so the clock alone made the
  // difference.
  EXPECT_EQ(saved->saved_at, kNow);
  EXPECT_TRUE(saved->lower);
}

}  // namespace
}  // namespace qel_exec_reports::testing
