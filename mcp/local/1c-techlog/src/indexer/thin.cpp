/*
 * Thins old events hour by hour: rows that keep_rule does not cover are deleted, and the hour is
 * marked in techlog_thinned_hours so that later passes skip it. thin_pass loads the marks once,
 * then moves a cursor forward through the hours that still hold events. Each hour is a transaction
 * of its own, so a pass can stop or fail between hours and keep what it has done.
 */
#include "indexer/thin.hpp"

#include <string>

namespace qel_techlog_server::indexer::thin {
namespace {

using local_time::one_hour;
using prune::Connection;
using prune::DbError;
using prune::PassResult;
using prune::Pause;

std::expected<std::optional<LocalDateTime>, DbError> first_hour_from(Connection& connection, LocalDateTime from,
                                                                     LocalDateTime bound) {
  // Never a range whose start is after its end.
  if (from >= bound) return std::nullopt;
  auto statement = connection.prepare("SELECT MIN(datetime) FROM techlog_events WHERE datetime >= ? AND datetime < ?");
  if (!statement) return std::unexpected(statement.error());
  if (auto r = statement->bind(1, local_time::to_db(from)); !r) return std::unexpected(r.error());
  if (auto r = statement->bind(2, local_time::to_db(bound)); !r) return std::unexpected(r.error());
  auto result = statement->execute();
  if (!result) return std::unexpected(result.error());
  auto cell = result->row_count() == 0 ? std::nullopt : result->timestamp(0, 0);
  if (!cell) return std::nullopt;
  return local_time::floor_hour(local_time::from_db(*cell));
}

// First clears marks older than the oldest event's hour. With no events MIN is NULL, the
// comparison matches nothing and the marks stay.
std::expected<ThinnedHours, DbError> read_marks(Connection& connection, LocalDateTime bound) {
  if (auto r = connection.query(
          "DELETE FROM techlog_thinned_hours WHERE hour < (SELECT date_trunc('hour', MIN(datetime)) FROM "
          "techlog_events)");
      !r) {
    return std::unexpected(r.error());
  }
  auto statement = connection.prepare("SELECT hour FROM techlog_thinned_hours WHERE hour < ?");
  if (!statement) return std::unexpected(statement.error());
  if (auto r = statement->bind(1, local_time::to_db(bound)); !r) return std::unexpected(r.error());
  auto result = statement->execute();
  if (!result) return std::unexpected(result.error());
  ThinnedHours marks;
  for (std::uint64_t row = 0; row < result->row_count(); ++row) {
    if (auto hour = result->timestamp(0, row)) marks.insert(local_time::from_db(*hour));
  }
  return marks;
}

// Deletion and mark commit together, so a marked hour is a fully thinned one. A row for which
// keep_rule gives NULL stays, because NOT NULL is still NULL in SQL.
std::expected<std::uint64_t, DbError> thin_hour(Connection& connection, LocalDateTime hour) {
  const auto statement_text =
      "DELETE FROM techlog_events WHERE datetime >= ? AND datetime < ? AND NOT (" + std::string(keep_rule) + ")";
  std::uint64_t deleted = 0;
  auto done = duckdb::in_transaction(connection, [&]() -> std::expected<void, DbError> {
    auto statement = connection.prepare(statement_text);
    if (!statement) return std::unexpected(statement.error());
    if (auto r = statement->bind(1, local_time::to_db(hour)); !r) return r;
    if (auto r = statement->bind(2, local_time::to_db(hour + one_hour)); !r) return r;
    auto result = statement->execute();
    if (!result) return std::unexpected(result.error());
    deleted = result->rows_changed();
    auto mark = connection.prepare("INSERT INTO techlog_thinned_hours VALUES (?)");
    if (!mark) return std::unexpected(mark.error());
    if (auto r = mark->bind(1, local_time::to_db(hour)); !r) return r;
    if (auto r = mark->execute(); !r) return std::unexpected(r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return deleted;
}

// Counts marks from `from` up to but not including `bound`. For 10:00 to 15:00 with 12:00 marked,
// thin_pass gets 5 - 1 = 4 hours remaining, hours without events included.
std::uint64_t marks_in(const ThinnedHours& thinned, LocalDateTime from, LocalDateTime bound) {
  return static_cast<std::uint64_t>(std::distance(thinned.lower_bound(from), thinned.lower_bound(bound)));
}

}  // namespace

// A thinned hour may still hold kept events, so the search can land on it. The inner loop then
// jumps the whole run of marks: with 10:00, 11:00 and 12:00 marked, the next query starts at
// 13:00.
std::expected<std::optional<LocalDateTime>, DbError> first_hour_in(Connection& connection, const ThinnedHours& thinned,
                                                                   std::optional<LocalDateTime> cursor,
                                                                   LocalDateTime bound) {
  auto found = cursor ? first_hour_from(connection, *cursor, bound) : prune::first_hour_before(connection, bound);
  while (found && *found && thinned.contains(**found)) {
    auto next = **found;
    while (thinned.contains(next)) next += one_hour;
    found = first_hour_from(connection, next, bound);
  }
  return found;
}

// The bound is rounded down, so 10:40 leaves the hour from 10:00 untouched. An error before the
// first hour is returned as such; a later one comes inside the result, with the counts of the
// hours already done.
prune::Pass thin_pass(Connection& connection, LocalDateTime thin_before, const prune::StopCheck& stop) {
  if (stop() == Pause::stop) return PassResult{std::nullopt, prune::PassStopped{}, 0, 0};
  const auto bound = local_time::floor_hour(thin_before);
  auto thinned = read_marks(connection, bound);
  if (!thinned) return std::unexpected(thinned.error().message);
  auto h = first_hour_in(connection, *thinned, std::nullopt, bound);
  if (!h) return std::unexpected(h.error().message);

  PassResult result{};
  while (*h) {
    const auto hour = **h;
    result.remaining = prune::hours_between(hour, bound) - marks_in(*thinned, hour, bound);
    if (stop() == Pause::stop) {
      result.outcome = prune::PassStopped{};
      return result;
    }
    auto deleted = thin_hour(connection, hour);
    if (!deleted) {
      result.outcome = prune::PassFailed{deleted.error().message};
      return result;
    }
    ++result.hours;
    result.events += *deleted;
    // The cursor has to move past this hour: its kept events are still there, and `thinned` does
    // not get the new mark.
    h = first_hour_in(connection, *thinned, hour + one_hour, bound);
    if (!h) {
      result.outcome = prune::PassFailed{h.error().message};
      return result;
    }
  }
  result.remaining = 0;
  result.outcome = prune::PassCompleted{};
  return result;
}

}  // namespace qel_techlog_server::indexer::thin
