/*
 * Checks how the resources block finds bottlenecks in processor load, volume latency and DBMS
 * waits, and how it words them. The first tests build measures in memory with bins_of and
 * profile_of and try single rules. The ResourcesBlock tests write hourly series to a store, and
 * most of them build the block over the week before kNow and read its headline, tables and series
 * references. Comparisons need earlier weeks of data, so those tests begin their processor series
 * 21 or 35 days before the week.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "block_args.hpp"
#include "fixture_store.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/resources.hpp"
#include "qel_metrics_store/moments.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace res = reports::blocks::resources;
using reports::ChangeVerdict;
using reports::ReportPeriod;
using reports::TableCell;

// Hours that are not listed stay without values. The key is used directly as the bin's index, so
// it must be an hour from 0 to 23.
res::HourBins bins_of(const std::map<int, std::vector<double>>& hours) {
  res::HourBins bins = res::empty_hour_bins();
  for (const auto& [hour, values] : hours) bins[static_cast<std::size_t>(hour)].values = values;
  return bins;
}

// A profile of one point per value, an hour apart from the epoch.
res::Profile profile_of(std::int64_t id, const std::vector<double>& values) {
  // Point i falls on hour i % 24, because the epoch is a midnight and the bins are made with
  // offset 0. A single value therefore fills hour 0 alone.
  res::Profile profile;
  profile.series_id = id;
  for (std::size_t i = 0; i < values.size(); ++i) {
    profile.points.push_back({static_cast<std::int64_t>(i) * 3600, values[i], values[i]});
    profile.sum_avg += values[i];
  }
  profile.bins = res::by_hour_of_day(profile.points, 0);
  return profile;
}

TEST(ResourceRuns, LoadedHoursNeedTheMeanAndMoreThanHalfTheDays) {
  struct Case {
    const char* name;
    std::map<int, std::vector<double>> hours;
    double threshold;
    int min_length;
    std::vector<std::pair<int, int>> runs;
  };
  // An hour counts when its mean passes the threshold and more than half of its days do too: 90,
  // 85 and 70 average 81.7, with two days of three over 80. 100 and 70 average 85, but one day of
  // two is not enough. Hours 22 to 1 come out as two runs, split at midnight.
  const std::vector<Case> cases{
      {"one volume hour is not enough", {{9, {1.2}}}, 1.0, 2, {}},
      {"two volume hours are", {{9, {1.2}}, {10, {1.1}}}, 1.0, 2, {{9, 10}}},
      {"a single processor hour", {{14, {90, 85, 70}}}, 80, 1, {{14, 14}}},
      {"exactly half the days", {{14, {100, 70}}}, 80, 1, {}},
      {"no run wraps past midnight", {{22, {90}}, {23, {90}}, {0, {90}}, {1, {90}}}, 80, 1, {{0, 1}, {22, 23}}},
  };
  for (const auto& c : cases) EXPECT_EQ(res::change::loaded_runs(bins_of(c.hours), c.threshold, c.min_length), c.runs) << c.name;
}

TEST(ResourceBottlenecks, LocksNeedAThousandMillisecondsAndMoreThanHalf) {
  struct Case {
    double lock;
    double other;
    std::optional<double> share;
  };
  // 999 ms is the whole of the waits but under the floor of 1000. 1000 of 2000 is exactly half and
  // not enough; 1002 of 2000 gives 50.1 %.
  const std::vector<Case> cases{{999, 0, std::nullopt}, {1000, 1000, std::nullopt}, {1002, 998, 50.1}};
  for (const auto& c : cases) {
    res::ResourceMeasures m;
    m.waits = {{res::WaitClass::Lock, profile_of(1, {c.lock})}, {res::WaitClass::Other, profile_of(2, {c.other})}};
    const auto found = res::change::bottlenecks(m);
    if (!c.share) {
      EXPECT_TRUE(found.empty()) << c.lock;
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(std::get<res::LocksBottleneck>(found[0]).value, *c.share, 1e-9);
  }
}

TEST(ResourceBottlenecks, RecheckClearsBelowEightyPercentOfTheNorm) {
  res::ResourceMeasures m;
  // The line is 80 % of the norm of 80, which is 64: a load of 63 is clearly gone (1), 64 is not
  // (0). The flat day gives hours 9 to 11 the same load as the others.
  m.cpu = profile_of(1, std::vector<double>(24, 63));
  const res::Bottleneck cpu = res::ProcessorBottleneck{9, 11, 95};
  EXPECT_EQ(res::clearly_gone(m, cpu), 1);
  m.cpu = profile_of(1, std::vector<double>(24, 64));
  EXPECT_EQ(res::clearly_gone(m, cpu), 0);
  // No volume C was measured, and that has an answer of its own, 2.
  EXPECT_EQ(res::clearly_gone(m, res::DiskBottleneck{"C", 9, 11, 40}), 2);
  // 900 of 2000 ms is 45 %, under the 50 % that makes a bottleneck but not under 80 % of it. With
  // 1356 ms of other waits the share is 900 / 2256 = 39.9 %, below 40 %, and counts as gone.
  m.waits = {{res::WaitClass::Lock, profile_of(3, {900})}, {res::WaitClass::Io, profile_of(4, {1100})}};
  EXPECT_EQ(res::clearly_gone(m, res::LocksBottleneck{60}), 0);
  m.waits[1].profile = profile_of(4, {1356});
  EXPECT_EQ(res::clearly_gone(m, res::LocksBottleneck{60}), 1);
}

TEST(ResourceBottlenecks, LabelsNameTheHoursAndTheShare) {
  // The last hour is stored inclusive and the label shows its end: 11 prints as 12, and 23 as 24,
  // not 0. The share is rounded to a whole percent.
  EXPECT_EQ(res::bottleneck_label(res::DiskBottleneck{"C", 9, 11, 40}), "диск C, 9–12 ч");
  EXPECT_EQ(res::bottleneck_label(res::ProcessorBottleneck{22, 23, 90}), "процессор, 22–24 ч");
  EXPECT_EQ(res::bottleneck_label(res::LocksBottleneck{62.04}), "ожидания блокировок: 62 % времени ожиданий СУБД");
  EXPECT_EQ(reports::format::one_decimal_comma(12), "12,0");
}

class ResourcesBlock : public ::testing::Test {
 protected:
  // Hourly points of `key` over [from, from + days), valued by hour of day
  // and day index.
  std::int64_t write(const std::string& key, std::int64_t from, int days, const std::function<double(int, int)>& value) {
    const auto id = must(ms::ensure_series(*rig.store, key, "", "os_counters"));
    std::vector<ms::SeriesBucket> buckets;
    // h % 24 is the hour of day and h / 24 the day index as long as from is a midnight, which
    // holds for kNow and whole days before it.
    for (int h = 0; h < days * 24; ++h) {
      const double v = value(h % 24, h / 24);
      buckets.push_back({id, from + h * 3600, v, v, v, 1});
    }
    must(ms::write_buckets(*rig.store, ms::Layer::Hour, buckets));
    return id;
  }

  reports::ReportBlock build(ReportPeriod period, std::optional<ReportPeriod> compare = std::nullopt) {
    auto built = res::build(fixture.args(*rig.store, period, compare), reports::block::new_block(reports::BlockId::Resources));
    EXPECT_TRUE(built.has_value());
    return built->block;
  }

  // Spells out the reference the block should emit: series id, both ends of the period and the
  // step in seconds.
  std::string ref(std::int64_t id, ReportPeriod period) {
    return "qel-metrics:" + std::to_string(id) + ":" + std::to_string(period.from) + ":" + std::to_string(period.to) + ":3600";
  }

  Rig rig;
  BlockArgsFixture fixture;
  const ReportPeriod week{kNow - 7 * 86400, kNow};
};

TEST_F(ResourcesBlock, NoPointsKeepTheInitialBlock) {
  const auto block = build(week);
  // Comparing whole blocks also shows that state, sources and details were left untouched.
  EXPECT_EQ(block, reports::block::new_block(reports::BlockId::Resources));
  EXPECT_FALSE(block.headline);
  EXPECT_EQ(block.history.need_days, 7u);
}

TEST_F(ResourcesBlock, VolumeAndLockBottlenecksLeadTheHeadlineAndTables) {
  // The processor at 30 % is no bottleneck and just supplies a column. Volume C takes 40 ms in
  // hours 9 to 11, twice the norm of 20. Locks take 1240 of 1240 + 760 = 2000 ms, or 62 %.
  const auto cpu = write("cpu.total", week.from, 7, [](int, int) { return 30.0; });
  const auto read = write("disk.C.read_ms", week.from, 7, [](int h, int) { return h >= 9 && h <= 11 ? 40.0 : 5.0; });
  const auto lock = write("db.wait.lock.ms", week.from, 7, [](int, int) { return 1240.0; });
  const auto io = write("db.wait.io.ms", week.from, 7, [](int, int) { return 760.0; });
  const auto block = build(week);

  EXPECT_EQ(block.state, reports::BlockState::Ready);
  EXPECT_EQ(block.history.days, 7u);
  ASSERT_TRUE(block.headline);
  EXPECT_EQ(block.headline->text, "узкое место: диск C, 9–12 ч; ожидания блокировок: 62 % времени ожиданий СУБД");
  // Two bottlenecks share the text, but value and unit come from the first one, the volume.
  EXPECT_EQ(block.headline->value, 40.0);
  EXPECT_EQ(block.headline->unit, "мс");
  EXPECT_FALSE(block.headline->change);
  // The volume's series leads and is not repeated.
  EXPECT_EQ(block.series_refs, (std::vector<std::string>{ref(read, week), ref(cpu, week), ref(lock, week), ref(io, week)}));
  EXPECT_EQ(block.spark_refs, std::vector<std::string>{ref(read, week)});
  EXPECT_EQ(block.sources, (std::vector<reports::EnableSource>{reports::EnableSource::Collector, reports::EnableSource::Dbms}));
  // The list is present and empty, which differs from nullopt.
  EXPECT_EQ(block.coverage_gaps, std::vector<reports::CoverageGap>{});

  ASSERT_EQ(block.details.size(), 3u);
  const auto& profile = block.details[0];
  EXPECT_EQ(profile.title, "Профиль по часам суток");
  ASSERT_EQ(profile.columns.size(), 3u);
  EXPECT_EQ(profile.columns[2].title, "Задержка тома C");
  ASSERT_EQ(profile.rows.size(), 24u);
  EXPECT_EQ(profile.rows[9].cells, (std::vector<TableCell>{{"9", 9.0}, {"30,0", 30.0}, {"40,0", 40.0}}));

  const auto& volumes = block.details[1];
  EXPECT_EQ(volumes.title, "Тома");
  ASSERT_EQ(volumes.rows.size(), 1u);
  EXPECT_EQ(volumes.rows[0].cells[0].text, "C");
  // Three hours of 40 and 21 of 5 average 225 / 24 = 9.375; the cell's value is rounded along with
  // its text. The series not written shows a dash, not 0.
  EXPECT_EQ(volumes.rows[0].cells[1], (TableCell{"9,4", 9.4}));
  EXPECT_EQ(volumes.rows[0].cells[2], (TableCell{"—", std::nullopt}));
  EXPECT_EQ(volumes.rows[0].series_ref, ref(read, week));

  const auto& waits = block.details[2];
  EXPECT_EQ(waits.title, "Ожидания СУБД");
  ASSERT_EQ(waits.rows.size(), 2u);
  EXPECT_EQ(waits.rows[0].cells, (std::vector<TableCell>{{"Блокировки", std::nullopt}, {"62,0", 62.0}, {"1240,0", 1240.0}}));
  EXPECT_EQ(waits.rows[1].cells[0].text, "Ввод-вывод");
}

// Series whose points all lie after the period (a collector that began
// them since, or writes them now) measure nothing in it: no column of
// dashes, no volume row of 0, the same block as before they were begun.
TEST_F(ResourcesBlock, SeriesBegunAfterThePeriodAddNothingToIt) {
  write("cpu.total", week.from, 7, [](int h, int) { return h >= 9 && h <= 11 ? 95.0 : 30.0; });
  const auto before = build(week);
  // The first point lies exactly at week.to, and the period does not include its end.
  write("mem.available", week.to, 1, [](int, int) { return 2048.0; });
  write("disk.root.queue", week.to, 1, [](int, int) { return 0.0; });
  const auto after = build(week);
  EXPECT_EQ(after, before);
  ASSERT_FALSE(after.details.empty());
  EXPECT_EQ(after.details[0].columns.size(), 2u);
}

TEST_F(ResourcesBlock, FewHoursGiveAFewDataHeadline) {
  struct Case {
    int hours;
    const char* text;
  };
  // A load of 99 % is far over the norm, but with so few hours the block names the shortage and no
  // bottleneck. 21 and 22 check the Russian endings.
  for (const auto& c : std::vector<Case>{{29, "мало данных (29 часов)"}, {21, "мало данных (21 час)"}, {22, "мало данных (22 часа)"}}) {
    // Each case has its own store, so the hours of one do not add to the next.
    Rig fresh;
    const auto id = must(ms::ensure_series(*fresh.store, "cpu.total", "%", "os_counters"));
    std::vector<ms::SeriesBucket> buckets;
    for (int h = 0; h < c.hours; ++h) buckets.push_back({id, week.from + h * 3600, 99, 99, 99, 1});
    must(ms::write_buckets(*fresh.store, ms::Layer::Hour, buckets));
    auto built = res::build(fixture.args(*fresh.store, week), reports::block::new_block(reports::BlockId::Resources));
    ASSERT_TRUE(built);
    ASSERT_TRUE(built->block.headline);
    EXPECT_EQ(built->block.headline->text, c.text);
    EXPECT_FALSE(built->block.headline->value);
    EXPECT_EQ(built->block.state, reports::BlockState::Collecting);
  }
}

TEST_F(ResourcesBlock, ProcessorBottleneckThatRemainedComparesItsPeaks) {
  const ReportPeriod before{week.from - 7 * 86400, week.from};
  // Five weeks before the report and the report week itself.
  write("cpu.total", week.from - 35 * 86400, 42, [](int h, int day) {
    if (h < 9 || h > 11) return 30.0;
    // Day 35 opens the report week. Both 88 and 95 are over the norm of 80, so the bottleneck
    // remained, and the amount is 95 - 88 = 7 points.
    return day >= 35 ? 95.0 : 88.0;
  });
  // This mark is what brings the closing clause about changed hardware into the text.
  const std::vector<ms::Moment> marks{{"hardware_change", "info", "collector", before.from, "Новый процессор", std::nullopt, std::nullopt}};
  must(ms::moments::write_moments(*rig.store, marks));
  const auto block = build(week, before);
  ASSERT_TRUE(block.headline && block.headline->change);
  const auto& change = *block.headline->change;
  EXPECT_EQ(change.verdict, ChangeVerdict::Remained);
  EXPECT_EQ(change.text,
            "≈ узкое место осталось: процессор, 9–12 ч (процессор в часы пика 95 % против 88 %); между периодами сменилось железо");
  ASSERT_TRUE(change.amount);
  EXPECT_EQ(change.amount->value, 7.0);
  EXPECT_EQ(change.amount->unit, reports::AmountUnit::PercentPoints);
}

TEST_F(ResourcesBlock, ProcessorBottleneckGoneAndAppearedAcrossHours) {
  const ReportPeriod before{week.from - 7 * 86400, week.from};
  write("cpu.total", week.from - 35 * 86400, 42, [](int h, int day) {
    // The load moves from hours 9–11 to 12–14. This counts as two bottlenecks, not one that
    // shifted: the new hours went from 30 % to 95 %, and the old ones cleared. The new one leads
    // the text and gives the verdict.
    const bool now = day >= 35;
    if (now) return h >= 12 && h <= 14 ? 95.0 : 30.0;
    return h >= 9 && h <= 11 ? 90.0 : 30.0;
  });
  const auto block = build(week, before);
  ASSERT_TRUE(block.headline && block.headline->change);
  EXPECT_EQ(block.headline->change->verdict, ChangeVerdict::Appeared);
  EXPECT_EQ(block.headline->change->text,
            "▲ узкое место появилось: процессор, 12–15 ч (процессор в часы пика 95 % против 30 %); ✓ узкое место ушло: процессор, 9–12 ч");
}

TEST_F(ResourcesBlock, ABottleneckWithoutDataInTheComparePeriodIsBorderline) {
  const ReportPeriod before{week.from - 7 * 86400, week.from};
  // Five earlier weeks of processor data make the history long enough to compare. Volume C begins
  // with the report week, so there is nothing to set its 40 ms against and no amount.
  write("cpu.total", week.from - 35 * 86400, 42, [](int, int) { return 30.0; });
  write("disk.C.read_ms", week.from, 7, [](int h, int) { return h >= 9 && h <= 11 ? 40.0 : 5.0; });
  const auto block = build(week, before);
  ASSERT_TRUE(block.headline && block.headline->change);
  EXPECT_EQ(block.headline->change->verdict, ChangeVerdict::Borderline);
  EXPECT_EQ(block.headline->change->text, "≈ узкое место на границе: диск C, 9–12 ч (задержка 40 мс)");
  EXPECT_FALSE(block.headline->change->amount);
}

TEST_F(ResourcesBlock, ThreeWeeksOfHistoryAreTooShortToCompare) {
  // 28 days are written, but the weeks before the report are what counts: 21 / 7 = 3, one short of
  // 4.
  write("cpu.total", week.from - 21 * 86400, 28, [](int, int) { return 50.0; });
  const auto block = build(week, ReportPeriod{week.from - 7 * 86400, week.from});
  ASSERT_TRUE(block.headline && block.headline->change);
  EXPECT_EQ(block.headline->change->verdict, ChangeVerdict::ShortHistory);
  EXPECT_EQ(block.headline->change->text, "сравнение — после 4 недель сбора (есть 3)");
  EXPECT_FALSE(block.headline->change->amount);
}

TEST_F(ResourcesBlock, EqualVolumesZeroWaitsAndTheProcessorSeriesOnce) {
  const auto cpu = write("cpu.total", week.from, 7, [](int h, int) { return h == 14 ? 95.0 : 30.0; });
  write("disk.C.read_ms", week.from, 7, [](int, int) { return 5.0; });
  write("disk.D.read_ms", week.from, 7, [](int, int) { return 5.0; });
  write("db.wait.lock.ms", week.from, 7, [](int, int) { return 0.0; });
  const auto block = build(week);
  ASSERT_TRUE(block.headline);
  EXPECT_EQ(block.headline->text, "узкое место: процессор, 14–15 ч");
  EXPECT_EQ(block.headline->unit, "%");
  // The bottleneck's series and cpu.total are one series, listed first once.
  EXPECT_EQ(block.series_refs.front(), ref(cpu, week));
  EXPECT_EQ(std::ranges::count(block.series_refs, ref(cpu, week)), 1);
  ASSERT_EQ(block.details.size(), 3u);
  // Both volumes have the same 5 ms. On this tie the column goes to D, while the table below lists
  // C first.
  EXPECT_EQ(block.details[0].columns.back().title, "Задержка тома D");
  EXPECT_EQ(block.details[1].rows[0].cells[0].text, "C");
  EXPECT_EQ(block.details[1].rows[1].cells[0].text, "D");
  // With 0 ms of waits in total the share would be 0 / 0 and shows a dash; the measured 0 itself
  // is printed.
  EXPECT_EQ(block.details[2].rows[0].cells[1], (TableCell{"—", std::nullopt}));
  EXPECT_EQ(block.details[2].rows[0].cells[2], (TableCell{"0,0", 0.0}));
}

TEST_F(ResourcesBlock, AStoreThatDoesNotAnswerLeavesTheInitialBlock) {
  // Data is written first, so an unchanged block cannot be put down to an empty store.
  write("cpu.total", week.from, 7, [](int, int) { return 30.0; });
  const auto args = fixture.args(*rig.store, week);
  // A second connection to the same file renames the table that holds the series, so reading it
  // through the store fails. build must still return a value, with the initial block in it, and
  // not an error.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((rig.dir.path() / "metrics.sqlite").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "ALTER TABLE series RENAME TO series_gone", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  const auto initial = reports::block::new_block(reports::BlockId::Resources);
  auto built = res::build(args, initial);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->block, initial);
}

TEST_F(ResourcesBlock, MeasureMergesVolumeSidesAndSkipsEmptyLetters) {
  const auto id = [&](const char* key) { return must(ms::ensure_series(*rig.store, key, "", "os_counters")); };
  // Reads of C average 3 with a maximum of 10, writes 5 with 7. The merged hour takes the larger
  // of each separately: 5 from writes, 10 from reads. The key with nothing between its dots names
  // no volume and is dropped.
  const std::vector<ms::SeriesBucket> buckets{{id("disk.C.read_ms"), week.from, 3, 3, 10, 1},
                                              {id("disk.C.write_ms"), week.from, 5, 5, 7, 1},
                                              {id("disk.D.queue"), week.from, 2, 2, 2, 1},
                                              {id("disk..queue"), week.from, 9, 9, 9, 1}};
  must(ms::write_buckets(*rig.store, ms::Layer::Hour, buckets));
  const auto measured = must(res::measure(*rig.store, week.from, week.to, 0));
  ASSERT_TRUE(measured);
  ASSERT_EQ(measured->disks.size(), 2u);
  EXPECT_EQ(measured->disks[0].letter, "C");
  EXPECT_EQ(measured->disks[0].latency_bins[0].values, std::vector<double>{5});
  EXPECT_EQ(measured->disks[0].latency_bins[0].max, 10);
  EXPECT_EQ(measured->disks[1].letter, "D");
  // A queue alone is enough to list a volume; its latency stays 0, as neither side was measured.
  EXPECT_TRUE(measured->disks[1].queue && !measured->disks[1].read && !measured->disks[1].write);
  EXPECT_EQ(measured->disks[1].peak_latency_ms, 0);
  EXPECT_EQ(measured->cpu_norm, 80);
  EXPECT_EQ(measured->disk_read_norm, 20);
  // A day without points gives an empty optional, not measures full of zeros.
  EXPECT_FALSE(must(res::measure(*rig.store, week.to, week.to + 86400, 0)));
}

}  // namespace
}  // namespace qel_exec_reports::testing
