/*
 * Covers the small helpers beneath the report blocks: ordering of heavy records, filters over
 * stored operation keys, sums over local hours, event log totals and the serialized digest. Most
 * cases pass literal values straight to a helper. The event log case alone needs a store, which it
 * fills with the generated month, so its expected total depends on the figures in fill_month.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixture_store.hpp"
#include "qel_exec_reports/reports/digest.hpp"
#include "qel_exec_reports/reports/helpers.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace peaks = reports::blocks::peaks;
namespace ops = reports::operations;

TEST(BlockHelpers, HeavyRecordsSortHeavierThenEarlier) {
  // A record weighs as much as the larger of its two ratios, and equal weights are ordered by
  // time. So 3.5 comes first, then the two records of 2.0 at 8:00 and 10:00. The record without
  // ratios goes last although its time is the earliest.
  std::vector<peaks::HeavyRecord> records{{2.0, std::nullopt, std::int64_t{10 * 3600}},
                                          {std::nullopt, 3.5, std::int64_t{9 * 3600}},
                                          {std::nullopt, std::nullopt, std::int64_t{1}},
                                          {2.0, 1.0, std::int64_t{8 * 3600}}};
  std::stable_sort(records.begin(), records.end(), peaks::heavier_first);
  EXPECT_EQ(std::get<std::int64_t>(records[0].time), 9 * 3600);
  EXPECT_EQ(std::get<std::int64_t>(records[1].time), 8 * 3600);
  EXPECT_EQ(std::get<std::int64_t>(records[2].time), 10 * 3600);
  EXPECT_EQ(std::get<std::int64_t>(records[3].time), 1);

  const peaks::HeavyRecord none{std::nullopt, std::nullopt, std::int64_t{0}};
  const peaks::HeavyRecord zero{0.0, std::nullopt, std::int64_t{1}};
  const peaks::HeavyRecord nan{std::nan(""), std::nullopt, std::int64_t{2}};
  const peaks::HeavyRecord two{2.0, std::nullopt, std::int64_t{3}};
  const peaks::HeavyRecord also_two{std::nullopt, 2.0, std::int64_t{4}};
  // heavier_of returns a reference to one of its arguments, so addresses are compared to tell
  // which was picked. A missing ratio, zero and NaN weigh the same, and on equal weight the first
  // argument wins.
  EXPECT_EQ(&peaks::heavier_of(none, zero), &none);
  EXPECT_EQ(&peaks::heavier_of(none, nan), &none);
  EXPECT_EQ(&peaks::heavier_of(none, two), &two);
  EXPECT_EQ(&peaks::heavier_of(two, also_two), &two);
  // The time may also be a calendar day; with equal ratios the earlier day sorts first.
  const peaks::HeavyRecord day{1.0, std::nullopt, peaks::CalendarDay{1, 1, 2}};
  const peaks::HeavyRecord first_day{1.0, std::nullopt, peaks::CalendarDay{1, 1, 1}};
  EXPECT_TRUE(peaks::heavier_first(first_day, day));
}

TEST(BlockHelpers, OperationFiltersCompareKindsExactly) {
  // Only source, infobase and kind vary between the keys; the id, operation name and rules stay
  // fixed.
  const auto key = [](std::string source, std::string infobase, std::string kind) {
    return qel_metrics_store::OperationKeyEntry{1, std::move(source), std::move(infobase), "op", std::move(kind), "r1"};
  };
  const auto posting = ops::rows_of_kind(reports::OperationKind::Posting);
  EXPECT_TRUE(posting(key("techlog", "x", "posting")));
  // A different letter case or a trailing space makes it another kind, so such rows stay out.
  EXPECT_FALSE(posting(key("techlog", "x", "Posting")));
  EXPECT_FALSE(posting(key("techlog", "x", "posting ")));
  const auto users = ops::report_techlog_user_rows({"Бух_1"});
  // Infobase names are matched more loosely than kinds: a key with a space, and further down one
  // with a slash, both match the label "Бух_1".
  EXPECT_TRUE(users(key("techlog", "Бух 1", "report")));
  EXPECT_FALSE(users(key("techlog", "Бух 1", "background")));
  EXPECT_FALSE(users(key("bsp", "Бух 1", "report")));
  // Work rows accept background operations, which the user rows above reject.
  EXPECT_TRUE(ops::report_techlog_work_rows({"Бух_1"})(key("techlog", "Бух/1", "background")));
  const auto in_set = ops::key_in_set({{"x", "op", reports::OperationKind::Posting}});
  // The set names infobase, operation and kind but no source, so a row from "bsp" is accepted too.
  EXPECT_TRUE(in_set(key("bsp", "x", "posting")));
  EXPECT_FALSE(in_set(key("bsp", "x", "Posting")));
  EXPECT_EQ(reports::block::sessions_column("u", "Пользователи").unit, "сеансов");
}

TEST(BlockHelpers, SumInHoursCountsLocalHours) {
  using reports::blocks::background::sum_in_hours;
  // The points lie at 06:30 and 09:30 UTC, which is 09:30 and 12:30 at an offset of 10800 seconds.
  // Hour 9 therefore picks the first point, with 30.0 in the list and 2.0 as the sum. Matching on
  // UTC hours would pick the second and give 5.0.
  const std::vector<reports::blocks::background::HourSetPoint> points{{6 * 3600 + 1800, 2.0, 30.0}, {9 * 3600 + 1800, 5.0, std::nullopt}};
  EXPECT_EQ(sum_in_hours(points, 10800, {9}), (std::pair<std::vector<double>, double>{{30.0}, 2.0}));
  // An empty set of hours selects nothing; it does not mean the whole day.
  EXPECT_EQ(sum_in_hours(points, 10800, {}), (std::pair<std::vector<double>, double>{{}, 0.0}));
}

TEST(BlockHelpers, EventlogTotalsPerInfobase) {
  Rig rig;
  // Starting 30 days back makes the generated month end exactly at kNow, so the last day queried
  // below is fully covered.
  fill_month(*rig.store, kNow - 30 * 86400);
  EXPECT_EQ(reports::build::eventlog_keys({"A", "B"}, "jobs_started"),
            (std::vector<std::string>{"eventlog.A.jobs_started", "eventlog.B.jobs_started"}));
  const auto totals = reports::build::eventlog_field_by_base(*rig.store, {"Бух", "ЗУП"}, {kNow - 86400, kNow}, "errors");
  ASSERT_TRUE(totals);
  // The last day holds four error buckets of 2, which makes 8. ЗУП has no errors series and is
  // missing from the map, so "no data" stays distinct from a total of zero.
  EXPECT_EQ(*totals, (std::map<std::string, double>{{"Бух", 8.0}}));
}

TEST(Digest, LeavesOutWhatTheAssistantDoesNotRead) {
  reports::ReportBlock block;
  block.title = "Интерфейс";
  block.headline = reports::BlockHeadline{"t", std::nullopt, "", std::nullopt};
  // Set just to show that it does not reach the digest.
  block.series_refs = {"qel-metrics:1:2:3:4"};
  // Must start as an object, as the serialize functions below each add their own key to it.
  Value digest = Value::object();
  reports::serialize_block(digest, {{block, reports::DigestCoverage{40, 2}}});
  reports::serialize_compare(digest, reports::ReportCompare{{1, 2}, 3u, 4u, std::nullopt});
  reports::serialize_change_marks(digest, std::vector<metrics::MomentRow>{{"1", 5, "config_update", "info", "s", "T", std::nullopt, std::nullopt}});
  reports::serialize_passport(digest, std::nullopt);
  // The series refs, the two numbers of the comparison and the moment's id, severity and source
  // are gone. A missing passport is written as null, while an unset headline change is left out.
  // Keys come out in alphabetical order, not in the order of the calls, and fields not set above
  // show their defaults, such as the state "collecting".
  EXPECT_EQ(qel_base::json::write_compact(digest),
            "{\"blocks\":[{\"coverage\":{\"gaps\":2,\"percent\":40},\"headline\":{\"text\":\"t\",\"unit\":\"\"},"
            "\"history\":{\"days\":0,\"need_days\":0},\"id\":\"interface\",\"scope\":\"infobase\",\"sources\":[],"
            "\"state\":\"collecting\",\"title\":\"Интерфейс\"}],"
            "\"change_marks\":[{\"kind\":\"config_update\",\"title\":\"T\",\"ts\":5}],"
            "\"compare\":{\"period\":{\"from\":1,\"to\":2}},\"passport\":null}");
}

}  // namespace
}  // namespace qel_exec_reports::testing
