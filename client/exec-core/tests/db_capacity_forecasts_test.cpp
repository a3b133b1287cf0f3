// Capacity forecasts: the one-week rule, the kept rows and the reads.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "db_store_fixture.hpp"
#include "qel_base/time.hpp"
#include "qel_exec_core/db/capacity_forecasts.hpp"

namespace qel_exec_core::db::capacity_forecasts {
namespace {

using db::testing::StoreTest;

constexpr std::int64_t kNewest = 1'772'719'629;  // 2026-03-05T14:07:09Z

// Both limits are optional. The defaults give a row that the table accepts, and `saved_at` is a
// text so that tests can also pass times that don't parse.
CapacityForecast forecast(std::string saved_at, std::optional<double> lower = 40.0,
                          std::optional<double> upper = 55.5) {
  return {.saved_at = std::move(saved_at),
          .lower = lower,
          .upper = upper,
          .max_people = 21.0,
          .stop = "память",
          .window_end = 1'772'700'000};
}

class CapacityForecasts : public StoreTest {
 protected:
  // Each successful or skipped save must leave no transaction open, or the next one on this
  // connection would run inside it. After an error the helper returns Saved, but the test has
  // already failed.
  ForecastSaveOutcome put(const CapacityForecast& f, std::int64_t now) {
    auto outcome = save(db(), f, now);
    EXPECT_TRUE(outcome.has_value()) << to_string(outcome.error());
    EXPECT_FALSE(in_transaction());
    return outcome.value_or(Saved{});
  }
  std::string rows() { return scalar("SELECT COUNT(*) FROM capacity_forecasts"); }
};

struct WeekCase {
  const char* name;
  // Seconds added to `kNewest`; a negative number puts the second save before the first.
  std::int64_t now;  // relative to the newest forecast
  bool saved;
};

class ForecastWeek : public CapacityForecasts, public ::testing::WithParamInterface<WeekCase> {};

TEST_P(ForecastWeek, OneForecastAWeek) {
  const WeekCase& c = GetParam();
  // The table is empty here, so no earlier forecast can hold the first save back.
  ASSERT_EQ(put(forecast("2026-03-05T14:07:09Z"), kNewest), ForecastSaveOutcome(Saved{}));
  const std::int64_t now = kNewest + c.now;
  const ForecastSaveOutcome outcome = put(forecast(qel_base::time::format_ts(now)), now);
  if (c.saved) {
    EXPECT_EQ(outcome, ForecastSaveOutcome(Saved{}));
    EXPECT_EQ(rows(), "2");
  } else {
    // A skipped save reports the time of the forecast that blocked it, in seconds since the epoch,
    // and adds no row.
    EXPECT_EQ(outcome, ForecastSaveOutcome(Skipped{.newest_saved_at = kNewest}));
    EXPECT_EQ(rows(), "1");
  }
}

// The limit is inclusive: `kSaveInterval` minus one second is skipped and exactly `kSaveInterval`
// is saved. A clock behind the newest row also saves; otherwise a row dated ahead would block
// saving until the clock caught up.
INSTANTIATE_TEST_SUITE_P(Cases, ForecastWeek,
                         ::testing::Values(WeekCase{"same_second", 0, false}, WeekCase{"one_day", 86'400, false},
                                           WeekCase{"a_second_short", kSaveInterval - 1, false},
                                           WeekCase{"one_week", kSaveInterval, true},
                                           WeekCase{"a_month", 30 * 86'400, true},
                                           // The clock was set back behind the newest row.
                                           WeekCase{"clock_set_back", -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The row with "yesterday" has the highest id, yet the week still counts from `kNewest`. The "x"
// forecasts are skipped, so their unreadable time isn't stored, and `now` alone decides.
TEST_F(CapacityForecasts, WeekIsMeasuredFromTheNewestReadableForecast) {
  put(forecast("2026-03-05T14:07:09Z"), kNewest);
  // Unreadable times are stored but count for neither the rule nor the reads.
  exec("INSERT INTO capacity_forecasts (saved_at, max_people, stop, window_end) VALUES ('yesterday', 1, 's', 0)");
  EXPECT_EQ(put(forecast("x"), kNewest + 10), ForecastSaveOutcome(Skipped{.newest_saved_at = kNewest}));
  // Any offset and separator of RFC 3339 reads.
  exec("INSERT INTO capacity_forecasts (saved_at, max_people, stop, window_end) "
       "VALUES ('2026-03-20 17:07:09+03:00', 1, 's', 0)");
  // 17:07:09+03:00 is 14:07:09 UTC, the same time of day as `kNewest` and 15 days later, hence 15
  // * 86'400 seconds.
  const std::int64_t march_20 = kNewest + 15 * 86'400;
  EXPECT_EQ(put(forecast("x"), march_20 + 5), ForecastSaveOutcome(Skipped{.newest_saved_at = march_20}));
}

// The hundred prepared rows have unreadable times, so the week rule doesn't stop the save. It
// makes 101 rows, and the one with the lowest id is dropped whatever its time says.
TEST_F(CapacityForecasts, KeepsTheNewestHundredRows) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
       "INSERT INTO capacity_forecasts (saved_at, max_people, stop, window_end) "
       "SELECT 'never ' || i, 1, 's', 0 FROM n");
  const std::string oldest = scalar("SELECT MIN(id) FROM capacity_forecasts");
  put(forecast("2026-03-05T14:07:09Z"), kNewest);
  EXPECT_EQ(rows(), "100");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM capacity_forecasts WHERE id = " + oldest), "0");
  // The lowest id moves up by exactly one, so a single row was removed.
  EXPECT_EQ(scalar("SELECT MIN(id) FROM capacity_forecasts"), std::to_string(std::stoi(oldest) + 1));
}

// The bound is exclusive. Asking with the second row's own time gives the first row, and asking
// with the first row's time gives nothing.
TEST_F(CapacityForecasts, LatestBeforePassesOverRowsAtOrAfterTheBound) {
  put(forecast("2026-03-05T14:07:09Z", 40.0, 55.5), kNewest);
  put(forecast("2026-03-12T14:07:09Z", std::nullopt, std::nullopt), kNewest + kSaveInterval);

  // The largest value serves as "no bound". The limits that were saved as absent must come back
  // absent and not as 0.
  const auto newest = latest_before(db(), std::numeric_limits<std::int64_t>::max()).value();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(*newest, (ForecastSnapshot{std::nullopt, std::nullopt, 21.0, kNewest + kSaveInterval}));

  const auto earlier = latest_before(db(), kNewest + kSaveInterval).value();
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(*earlier, (ForecastSnapshot{40.0, 55.5, 21.0, kNewest}));
  EXPECT_FALSE(latest_before(db(), kNewest).value().has_value());
}

TEST_F(CapacityForecasts, IntegerStorageReadsAndTextStorageFails) {
  exec("INSERT INTO capacity_forecasts (saved_at, lower, upper, max_people, stop, window_end) "
       "VALUES ('2026-03-05T14:07:09Z', 3, 4, 5, 's', 0)");
  EXPECT_EQ(latest_before(db(), kNewest + 1).value(), (ForecastSnapshot{3.0, 4.0, 5.0, kNewest}));
  // The blob X'00' is not read as the number 0; the wrong storage type is an error. Integers, as
  // in the row above, convert to doubles.
  exec("UPDATE capacity_forecasts SET max_people = X'00'");
  const auto broken = latest_before(db(), kNewest + 1);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), ClientDbError::Kind::Sqlite);
}

TEST_F(CapacityForecasts, TableRefusalLeavesNoRowAndNoTransaction) {
  // An upper limit without a lower one breaks the table's CHECK. The refusal comes after `save`
  // has been called, so it must also end any transaction that it opened.
  const auto outcome = save(db(), forecast("2026-03-05T14:07:09Z", std::nullopt, 30.0), kNewest);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(extended_code(outcome.error()), SQLITE_CONSTRAINT_CHECK);
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(rows(), "0");
}

}  // namespace
}  // namespace qel_exec_core::db::capacity_forecasts
