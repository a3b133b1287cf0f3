/*
 * Gives the pruning passes their hour queries and turns a finished pass into one diagnostic line.
 * The queries cut event times to whole hours and return nothing when no event matches.
 * report_prune separates ordinary failures, which are only written, from damage to the index,
 * which becomes the job's error.
 */
#include "indexer/prune_pass.hpp"

#include <fmt/format.h>

#include "indexer/damaged.hpp"

namespace qel_techlog_server::indexer::prune {
namespace {

// Reads row 0 only, so callers first make sure there is one.
std::optional<LocalDateTime> hour_cell(duckdb::Result& result, std::uint64_t col) {
  auto cell = result.timestamp(col, 0);
  if (!cell) return std::nullopt;
  return local_time::floor_hour(local_time::from_db(*cell));
}

// The ending of a pass that did not fail.
std::string_view ending(const PassOutcome& outcome) {
  if (std::holds_alternative<PassCompleted>(outcome)) return "; completed";
  if (std::holds_alternative<PassStopped>(outcome))
    return "; stopped (job cancelled, prune budget spent or the server busy too long)";
  // What is left is PassWithinLimit, as report_prune handles a failed pass before it calls this.
  return "; the index is within the limit";
}

}  // namespace

std::expected<std::optional<HourSpan>, DbError> time_span(Connection& connection) {
  auto result = connection.query("SELECT MIN(datetime), MAX(datetime) FROM techlog_events");
  if (!result) return std::unexpected(result.error());
  if (result->row_count() == 0) return std::nullopt;
  auto earliest = hour_cell(*result, 0);
  auto latest = hour_cell(*result, 1);
  // MIN and MAX over an empty table still return one row, with NULL in both cells; this is how an
  // empty index shows.
  if (!earliest || !latest) return std::nullopt;
  return HourSpan{*earliest, *latest};
}

// The comparison uses the exact bound, and only the answer is cut to the hour: an earliest event
// at 10:42 gives 10:00.
std::expected<std::optional<LocalDateTime>, DbError> first_hour_before(Connection& connection, LocalDateTime bound) {
  auto statement = connection.prepare("SELECT MIN(datetime) FROM techlog_events WHERE datetime < ?");
  if (!statement) return std::unexpected(statement.error());
  if (auto r = statement->bind(1, local_time::to_db(bound)); !r) return std::unexpected(r.error());
  auto result = statement->execute();
  if (!result) return std::unexpected(result.error());
  if (result->row_count() == 0) return std::nullopt;
  return hour_cell(*result, 0);
}

std::uint64_t hours_between(LocalDateTime from, LocalDateTime bound) {
  const auto hours = std::chrono::floor<std::chrono::hours>(bound - from).count();
  // 10:00 to 12:30 gives 2. A negative difference becomes 0, since the cast would turn it into a
  // huge count.
  return hours < 0 ? 0 : static_cast<std::uint64_t>(hours);
}

std::uint64_t elapsed_ms(const IndexContext& context, std::chrono::steady_clock::time_point started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(context.clock->steady_now() - started).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<Removed, JobError> report_prune(const IndexContext& context, std::string_view label,
                                              std::uint64_t elapsed_ms, const Pass& pass) {
  if (!pass) {
    // A Pass on its error side failed before its first hour, hence "nothing removed".
    context.line(fmt::format("{} failed in {} ms, nothing removed: {}", label, elapsed_ms, pass.error()));
    if (auto damaged = damaged::damaged_prune_error(pass.error())) return std::unexpected(*damaged);
    return Removed{};
  }
  const Removed removed{pass->hours, pass->events};
  // An index that was already small enough is the normal case and gets no line.
  if (std::holds_alternative<PassWithinLimit>(pass->outcome) && pass->hours == 0) return removed;
  const auto remaining = pass->remaining ? std::to_string(*pass->remaining) : std::string("unknown");
  const auto* failed = std::get_if<PassFailed>(&pass->outcome);
  const auto end = failed ? fmt::format("; failed: {}", failed->error) : std::string(ending(pass->outcome));
  context.line(fmt::format("{} in {} ms, hours done: {}, events removed: {}; remaining hours below the boundary: {}{}",
                           label, elapsed_ms, pass->hours, pass->events, remaining, end));
  if (failed) {
    // The line is written before this check, so the hours removed are on record even when damage
    // replaces the counts with an error.
    if (auto damaged = damaged::damaged_prune_error(failed->error)) return std::unexpected(*damaged);
  }
  return removed;
}

}  // namespace qel_techlog_server::indexer::prune
