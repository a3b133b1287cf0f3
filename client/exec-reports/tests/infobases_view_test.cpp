/*
 * Checks the tables that split the server's sessions, errors and background jobs among its
 * infobases. The fixture writes hourly series by key, then view() reads the catalog and builds the
 * tables for the last 24 hours at +3 h. Tests therefore write their series and adjust `bases`
 * first and call view() afterwards. The expected values separate a measured zero from missing data
 * and from a share that cannot be computed. A last test calls session_share directly with
 * hand-made hours.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_store.hpp"
#include "qel_exec_reports/reports/blocks/infobases_view.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace ms = qel_metrics_store;
namespace passport = reports::blocks::passport;
using reports::TableCell;

constexpr std::int64_t kEleven = kNow - 2 * 3600;  // 22:00 UTC, 01:00 at +3 h
// 23:00 UTC, which is 02:00 at +3 h.
constexpr std::int64_t kTwelve = kNow - 3600;

class InfobasesView : public ::testing::Test {
 protected:
  // Stores each point as an hourly bucket of one sample whose low, middle and high values are
  // equal, so whichever of them a table reads, the result is the number given here.
  void write(const std::string& key, const std::vector<std::pair<std::int64_t, double>>& points) {
    const auto id = must(ms::ensure_series(*rig.store, key, "", "cluster"));
    std::vector<ms::SeriesBucket> buckets;
    for (const auto& [ts, v] : points) buckets.push_back({id, ts, v, v, v, 1});
    must(ms::write_buckets(*rig.store, ms::Layer::Hour, buckets));
  }

  std::optional<reports::InfobasesView> view() {
    // Read on each call, after the test's writes, so that the series just created are in the
    // catalog.
    const auto catalog = must(reports::blocks::read_catalog(*rig.store));
    return must(passport::infobases_view(*rig.store, catalog, bases, 10800, {kNow - 86400, kNow}));
  }

  Rig rig{true, 10800};
  // Склад gets no series in any test, so it stands for an infobase without data.
  std::vector<reports::build::SelectedInfobase> bases{
      {"b1", "Бух", "Бух", std::nullopt}, {"b2", "ЗУП", "ЗУП", std::nullopt}, {"b3", "Склад", "Склад", std::nullopt}};
};

TEST_F(InfobasesView, NoInfobasesNoView) {
  bases.clear();
  // With no infobases selected the result is an absent view, not a view with empty tables.
  EXPECT_FALSE(view());
}

TEST_F(InfobasesView, SharesOfTheServerByInfobaseAndHour) {
  write("cluster.sessions", {{kEleven, 8}, {kTwelve, 10}});
  write("cluster.Бух.sessions", {{kEleven, 3}, {kTwelve, 5}});
  // The 19:00 point has no server hour and is dropped.
  write("cluster.ЗУП.sessions", {{kEleven, 1}, {kNow - 5 * 3600, 1}});
  write("eventlog.Бух.errors", {{kEleven, 2}, {kTwelve, 3}});
  // Бух has started jobs and no failed series, ЗУП the reverse. The first reads as zero failures
  // out of 4; the second has no total to relate its failure to and reads as no data.
  write("eventlog.Бух.jobs_started", {{kEleven, 4}});
  write("eventlog.ЗУП.jobs_failed", {{kEleven, 1}});
  const auto got = view();
  ASSERT_TRUE(got);

  const auto& summary = got->summary;
  EXPECT_EQ(summary.title, "По базам");
  ASSERT_EQ(summary.rows.size(), 3u);
  const auto& first = summary.rows[0].cells;
  EXPECT_EQ(first[0].text, "Бух");
  EXPECT_EQ(first[3].text, "44");
  // Sessions of the infobase over those of the server, summed across hours: (3 + 5) / (8 + 10).
  // The cell text is rounded to 44 while the value keeps its precision.
  EXPECT_NEAR(*first[3].value, 800.0 / 18, 1e-9);
  EXPECT_EQ(first[4], (TableCell{"5", 5.0}));
  EXPECT_EQ(first[5], (TableCell{"0 из 4", 0.0}));
  const auto& second = summary.rows[1].cells;
  EXPECT_EQ(second[0].text, "ЗУП");
  // Only 01:00 counts for ЗУП, giving 1 / 8 = 12.5 %. The server's 10 sessions at 02:00 are not in
  // the divisor, because ЗУП has no value in that hour.
  EXPECT_EQ(second[3], (TableCell{"13", 12.5}));
  EXPECT_EQ(second[4].text, "нет данных");
  EXPECT_EQ(second[5].text, "нет данных");
  // Without any sessions data the infobase comes last.
  const auto& last = summary.rows[2].cells;
  EXPECT_EQ(last, (std::vector<TableCell>{{"Склад", std::nullopt},
                                          {"нет данных", std::nullopt},
                                          {"нет данных", std::nullopt},
                                          {"—", std::nullopt},
                                          {"нет данных", std::nullopt},
                                          {"нет данных", std::nullopt}}));

  ASSERT_TRUE(got->share_by_hour);
  const auto& by_hour = *got->share_by_hour;
  // The hour, three infobases and the rest of the server.
  ASSERT_EQ(by_hour.columns.size(), 5u);
  EXPECT_EQ(by_hour.columns[1].id, "Бух");
  EXPECT_EQ(by_hour.columns[4].id, "rest");
  ASSERT_EQ(by_hour.rows.size(), 2u);
  // Склад has no value in any hour, so no rest can be told.
  EXPECT_EQ(by_hour.rows[0].cells, (std::vector<TableCell>{{"01:00", std::nullopt}, {"38", 37.5}, {"13", 12.5}, {"—", std::nullopt}, {"—", std::nullopt}}));
  EXPECT_EQ(by_hour.rows[1].cells[0].text, "02:00");
  // ЗУП was not measured at 02:00, and a missing value shows as a dash, not as 0 %.
  EXPECT_EQ(by_hour.rows[1].cells[2].text, "—");
}

TEST_F(InfobasesView, RestIsNeverBelowZero) {
  // Drops Склад, whose missing values would otherwise leave the rest unknown.
  bases.pop_back();
  write("cluster.sessions", {{kEleven, 4}});
  write("cluster.Бух.sessions", {{kEleven, 3}});
  write("cluster.ЗУП.sessions", {{kEleven, 2}});
  const auto got = view();
  ASSERT_TRUE(got && got->share_by_hour);
  // The infobases add up to 3 + 2 = 5 sessions against 4 for the server. The remainder of -1 is
  // raised to 0.
  EXPECT_EQ(got->share_by_hour->rows[0].cells.back(), (TableCell{"0", 0.0}));
}

// Without a server total neither a share nor the hourly table can be built, but the infobase's own
// session figures remain in the summary.
TEST_F(InfobasesView, NoServerSessionsLeaveSharesOut) {
  write("cluster.Бух.sessions", {{kEleven, 3}});
  const auto got = view();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->share_by_hour);
  EXPECT_EQ(got->summary.rows[0].cells[3].text, "—");
  EXPECT_NE(got->summary.rows[0].cells[1].text, "нет данных");
}

TEST(SessionShare, NeedsAPositiveServerTotal) {
  // The first hour has sessions of A but a server total of 0, the second has neither. A gets no
  // share because the divisor would be zero, B because it never occurs.
  const std::vector<passport::SessionHour> hours{{0, 0, {{"A", 2}}}, {3600, 0, {}}};
  EXPECT_FALSE(passport::session_share(hours, "A"));
  EXPECT_FALSE(passport::session_share(hours, "B"));
  const std::vector<passport::SessionHour> above{{0, 2, {{"A", 3}}}};
  // A share above 100 % is passed on as it is: 3 / 2 gives 150.
  EXPECT_EQ(passport::session_share(above, "A"), 150.0);
}

}  // namespace
}  // namespace qel_exec_reports::testing
