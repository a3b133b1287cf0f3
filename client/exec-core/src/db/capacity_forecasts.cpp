/*
 * Keeps a short history of capacity forecasts and limits how often a new one is added. save looks
 * up the newest readable snapshot through latest_before, skips if that is too recent, and
 * otherwise inserts and trims old rows in one transaction. Newest means the highest id throughout,
 * not the latest saved_at.
 */
#include "qel_exec_core/db/capacity_forecasts.hpp"

#include <limits>

#include "qel_base/rfc3339.hpp"
#include "qel_exec_core/db/row_reader.hpp"

namespace qel_exec_core::db::capacity_forecasts {

namespace {

constexpr std::string_view kWalk =
    "SELECT saved_at, lower, upper, max_people FROM capacity_forecasts ORDER BY id DESC";
constexpr std::string_view kInsert =
    "INSERT INTO capacity_forecasts (saved_at, lower, upper, max_people, stop, window_end) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Keeps the rows with the highest ids, as many as the bound limit.
constexpr std::string_view kTrim =
    "DELETE FROM capacity_forecasts WHERE id NOT IN "
    "(SELECT id FROM capacity_forecasts ORDER BY id DESC LIMIT ?1)";

// now - then, held at the limits of 64 bits.
std::int64_t saturating_difference(std::int64_t now, std::int64_t then) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, then, &out)) {
    // Overflow needs operands of opposite sign, so the sign of then tells the direction: the
    // 64-bit maximum minus -1 is held at the maximum.
    return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// A snapshot dated after now does not count as recent, so a clock set back cannot block saving. An
// age of exactly kSaveInterval is not recent either.
bool saved_recently(const std::optional<ForecastSnapshot>& newest, std::int64_t now) {
  return newest && newest->saved_at <= now && saturating_difference(now, newest->saved_at) < kSaveInterval;
}

}  // namespace

DbResult<std::optional<ForecastSnapshot>> latest_before(sqlite3* connection, std::int64_t bound) {
  auto statement = Statement::prepare(connection, kWalk);
  if (!statement) return std::unexpected(std::move(statement.error()));
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<ForecastSnapshot>();
    auto saved_at_text = statement->text_at(0);
    if (!saved_at_text) return std::unexpected(std::move(saved_at_text.error()));
    const auto saved_at = qel_base::rfc3339::parse(*saved_at_text);
    // Unreadable times are passed over and the bound is exclusive. With bound 100 and times 120,
    // 90, 95 from the highest id down, the result is 90.
    if (!saved_at || saved_at->unix_seconds >= bound) continue;
    RowReader r(*statement);
    ForecastSnapshot snapshot{
        .lower = r.optional_real(1),
        .upper = r.optional_real(2),
        .max_people = r.real(3),
        .saved_at = saved_at->unix_seconds,
    };
    return r.finish(std::optional(snapshot));
  }
}

DbResult<ForecastSaveOutcome> save(sqlite3* connection, const CapacityForecast& forecast, std::int64_t now) {
  // Takes the write lock before the check, so two writers cannot both find no recent row and both
  // insert.
  auto transaction = Transaction::begin(connection, Transaction::Mode::Immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto newest = latest_before(connection, std::numeric_limits<std::int64_t>::max());
  if (!newest) return std::unexpected(std::move(newest.error()));
  if (saved_recently(*newest, now)) return Skipped{.newest_saved_at = (*newest)->saved_at};

  auto inserted = execute(connection, kInsert,
                          {forecast.saved_at, nullable(forecast.lower), nullable(forecast.upper),
                           forecast.max_people, forecast.stop, forecast.window_end});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // Runs after the insert so that the new row counts towards the limit.
  if (auto trimmed = execute(connection, kTrim, {kKeptRows}); !trimmed) {
    return std::unexpected(std::move(trimmed.error()));
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return Saved{};
}

}  // namespace qel_exec_core::db::capacity_forecasts
