/*
 * Deletes the oldest hours of events, either below a given bound or until the index is small
 * enough. Both ways run through delete_hour, which asks its stop check before each hour and
 * commits hour by hour, so a stopped or failed pass keeps what it has already removed. Pruning by
 * size supplies a stop check that measures the index. raise_floor_after_prune then works from the
 * earliest event still there.
 */
#include "indexer/prune.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "indexer/schema.hpp"
#include "indexer/source_floor.hpp"

namespace qel_techlog_server::indexer::prune {
namespace {

using local_time::one_hour;

std::expected<std::uint64_t, DbError> delete_one_hour(Connection& connection, LocalDateTime hour) {
  std::uint64_t deleted = 0;
  auto done = duckdb::in_transaction(connection, [&]() -> std::expected<void, DbError> {
    // The range is half open: for 10:00 it takes 10:00:00 up to, but not including, 11:00:00, so
    // neighbouring hours never overlap.
    auto statement = connection.prepare("DELETE FROM techlog_events WHERE datetime >= ? AND datetime < ?");
    if (!statement) return std::unexpected(statement.error());
    if (auto r = statement->bind(1, local_time::to_db(hour)); !r) return r;
    if (auto r = statement->bind(2, local_time::to_db(hour + one_hour)); !r) return r;
    auto result = statement->execute();
    if (!result) return std::unexpected(result.error());
    deleted = result->rows_changed();
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return deleted;
}

constexpr std::uint64_t mib = 1'048'576;

}  // namespace

Pass delete_hour(Connection& connection, LocalDateTime bound, const StopCheck& stop) {
  // Asked before the first query; no remaining count is known yet, so it stays absent.
  if (stop() == Pause::stop) return PassResult{std::nullopt, PassStopped{}, 0, 0};
  // Cutting the bound keeps a partly covered hour whole: with 13:40, hour 13 stays.
  bound = local_time::floor_hour(bound);
  auto first = first_hour_before(connection, bound);
  if (!first) return std::unexpected(first.error().message);
  if (!*first) return PassResult{0, PassCompleted{}, 0, 0};

  PassResult result{};
  auto h = **first;
  while (h < bound) {
    // Set before the stop check, so an early return reports the hours still to do, the current one
    // included: 3 for hour 10 and bound 13.
    result.remaining = hours_between(h, bound);
    if (stop() == Pause::stop) {
      result.outcome = PassStopped{};
      return result;
    }
    auto deleted = delete_one_hour(connection, h);
    if (!deleted) {
      result.outcome = PassFailed{deleted.error().message};
      return result;
    }
    if (*deleted > 0) {
      ++result.hours;
      result.events += *deleted;
      h += one_hour;
      continue;
    }
    // An empty hour: jump over the whole gap with one query.
    const auto next = h + one_hour;
    // The empty hour counts as done before the next query, so a stop or failure here does not
    // report it as remaining.
    result.remaining = hours_between(next, bound);
    if (stop() == Pause::stop) {
      result.outcome = PassStopped{};
      return result;
    }
    auto again = first_hour_before(connection, bound);
    if (!again) {
      result.outcome = PassFailed{again.error().message};
      return result;
    }
    // With events in hours 10 and 15 and bound 18, hour 10 is deleted, 11 proves empty, and the
    // query leads straight to 15. The max keeps `h` moving forward, and no earlier event left sets
    // it to the bound, which ends the loop.
    h = *again ? std::max(next, **again) : bound;
  }
  result.remaining = 0;
  result.outcome = PassCompleted{};
  return result;
}

// Integer division rounds the tenth down: 1005 gives 1005 - 100 = 905, and a limit under 10 stays
// as it is.
std::uint64_t size_target(std::uint64_t max_bytes) { return max_bytes - max_bytes / 10; }

Pause size_prune_check(SizeCheck& check) {
  if (check.pause(size_stage) == Pause::stop) return Pause::stop;
  auto warn = [&](std::string_view error) {
    check.context.line(fmt::format("WARN size check failed, pruning by size stopped: {}", error));
    return Pause::stop;
  };
  // Deleted rows free their blocks only at a checkpoint; without it the size would not fall and
  // the pass would remove more hours than needed.
  if (auto r = check.connection.query("CHECKPOINT"); !r) return warn(r.error().message);
  auto used = schema::database_size(check.connection);
  if (!used) return warn(used.error().error);
  if (*used <= check.target) {
    // Tells this stop apart from the others, since the caller sees the same Pause::stop for all of
    // them.
    check.limit_reached = true;
    return Pause::stop;
  }
  return Pause::go_on;
}

std::expected<void, JobError> prune_by_size(const IndexContext& context, Connection& connection,
                                            std::uint64_t max_bytes, const StageCheck& pause,
                                            long_op::IndexStats& stats) {
  const auto target = size_target(max_bytes);
  const auto label = fmt::format("prune to {} MiB (the size limit of {} MiB minus room for this round)", target / mib,
                                 max_bytes / mib);
  const auto started = context.clock->steady_now();
  const auto hour_now = local_time::floor_hour(local_time::local_now(*context.clock, context.utc_offset_at));

  // Stands for an empty index: nothing to remove, and the pass still gets its line.
  Pass pass = PassResult{0, PassCompleted{}, 0, 0};
  if (auto span = time_span(connection); !span) {
    pass = std::unexpected(span.error().message);
  } else if (*span) {
    // Below the newest event's hour and the current hour: both always stay.
    const auto bound = std::min(hour_now, (*span)->latest);
    SizeCheck check{context, pause, connection, false, target};
    // The bound can be reached while the index is still above the target; the pass then ends as
    // completed.
    pass = delete_hour(connection, bound, [&] { return size_prune_check(check); });
    // delete_hour knows only that it was stopped, so the outcome is corrected here. If the very
    // first check found the size within the target, report_prune writes no line.
    if (pass && std::holds_alternative<PassStopped>(pass->outcome) && check.limit_reached) {
      pass->outcome = PassWithinLimit{};
    }
  }
  auto removed = report_prune(context, label, elapsed_ms(context, started), pass);
  if (!removed) return std::unexpected(removed.error());
  stats.pruned_by_size_hours = removed->hours;
  stats.pruned_by_size_events = removed->events;
  return {};
}

void raise_floor_after_prune(const IndexContext& context, Connection& connection, std::uint64_t hours_removed) {
  auto warn = [&](std::string_view error) {
    context.line(fmt::format(
        "WARN index floor not raised after pruning by size, appending may read hours the next round prunes again: {}",
        error));
  };
  auto span = time_span(connection);
  if (!span) return warn(span.error().message);
  // An empty index has no earliest event to take a floor from.
  if (!*span) return;
  const auto earliest = (*span)->earliest;
  auto floor = source_floor::floor_hour(connection);
  if (!floor) return warn(floor.error().error);
  // The floor only moves up; one already at or past the earliest hour stays, and no line is
  // written.
  if (*floor && **floor >= earliest) return;
  if (auto raised = source_floor::raise_floor(connection, earliest); !raised) return warn(raised.error().error);
  context.line(fmt::format(
      "pruning by size removed {} hours; tech log hours before {} are not indexed any more: the size limit holds less "
      "than the history depth",
      hours_removed, local_time::text(earliest)));
}

}  // namespace qel_techlog_server::indexer::prune
