// Forecasts of the report's capacity block, put aside at most once a week so
// that a later report can compare reality with an earlier forecast.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_exec_core/db/statement.hpp"

struct sqlite3;

namespace qel_exec_core::db::capacity_forecasts {

// One stored forecast a week at most, the newest 100 kept.
inline constexpr std::int64_t kSaveInterval = 604'800;
inline constexpr std::int64_t kKeptRows = 100;

struct CapacityForecast {
  std::string saved_at;          // RFC 3339; a text that does not parse is never found again
  std::optional<double> lower;   // people per hour; absent: beyond twice the highest load seen
  std::optional<double> upper;   // absent when `lower` is
  double max_people = 0;
  std::string stop;              // the limiting reason, in the forecast table's words
  std::int64_t window_end = 0;   // Unix seconds
};

struct ForecastSnapshot {
  std::optional<double> lower;
  std::optional<double> upper;
  double max_people = 0;
  std::int64_t saved_at = 0;  // Unix seconds
  friend bool operator==(const ForecastSnapshot&, const ForecastSnapshot&) = default;
};

struct Saved {
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Skipped {
  std::int64_t newest_saved_at = 0;  // the forecast that made this one unnecessary
  friend bool operator==(const Skipped&, const Skipped&) = default;
};
using ForecastSaveOutcome = std::variant<Saved, Skipped>;

// The newest forecast (by id) saved before `bound` Unix seconds; rows whose
// time does not parse are passed over.
DbResult<std::optional<ForecastSnapshot>> latest_before(sqlite3* connection, std::int64_t bound);

// Stores the forecast unless the newest one is less than a week older than
// `now`, then keeps the newest rows; one immediate transaction, so two
// processes cannot both save in the same week.
DbResult<ForecastSaveOutcome> save(sqlite3* connection, const CapacityForecast& forecast, std::int64_t now);

}  // namespace qel_exec_core::db::capacity_forecasts
