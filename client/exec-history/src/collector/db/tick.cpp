/*
 * Runs one polling step at a time over a single database connection kept in DbPollState. db_tick
 * is the step that connects, and it also polls activity; the query and file statistics steps use
 * the connection it left open and return nothing without one. A failed connect, a failed poll or a
 * collector's request to drop the connection sets a retry time with a doubling back-off, which a
 * good activity poll resets.
 */
#include "qel_exec_history/collector/db/tick.hpp"

#include <algorithm>

#include "qel_observability/log.hpp"

namespace qel_exec_history::collector::db {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector::db";
constexpr std::chrono::milliseconds kMaxBackoff = std::chrono::seconds(60);

std::int64_t elapsed_ms(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since).count();
}

// The next connect waits one back-off; the one after that twice as long.
std::uint64_t schedule_retry(DbPollState& state, std::uint64_t now_ms) {
  // The current back-off is read before it is doubled. After a good poll has set it to 1 s,
  // successive failures wait 1, 2, 4, 8, 16, 32 and then 60 s, since 64 is cut to kMaxBackoff.
  const auto wait = static_cast<std::uint64_t>(state.backoff.count());
  state.retry_at_ms = now_ms + wait;
  state.backoff = std::min(state.backoff * 2, kMaxBackoff);
  return wait;
}

// The next good poll after a reconnect has no earlier counters to compare.
std::uint64_t drop_connection(DbPollState& state, std::uint64_t now_ms) {
  state.connection.reset();
  state.previous_waits.reset();
  return schedule_retry(state, now_ms);
}

}  // namespace

DbPollState DbPollState::with(std::unique_ptr<DbConnector> connector, std::shared_ptr<const qel_platform::Clock> clock) {
  DbPollState state;
  state.connector = std::move(connector);
  state.clock = std::move(clock);
  return state;
}

void log_db_failure(DbPollState& state, const DbError& error, std::string_view message, std::uint64_t retry_in_ms) {
  // The first failure of a run is a warning and repeats are debug lines, until a good poll clears
  // the flag.
  const auto level = state.failing ? log::Level::Debug : log::Level::Warn;
  state.failing = true;
  log::log(level, kTarget, message, {{"message", message}, {"error", logged_text(error)}, {"retry_in_ms", retry_in_ms}});
}

std::optional<DbCounts> db_tick(DbPollState& state, std::uint64_t now_ms) {
  if (!state.connection) {
    // Retry times are compared in the caller's now_ms; the steady clock serves here just to
    // measure durations.
    if (now_ms < state.retry_at_ms) {
      log::debug(kTarget, "db tick skipped: waiting before reconnect");
      return std::nullopt;
    }
    const auto started = state.clock->steady_now();
    auto connected = state.connector->connect();
    if (!connected) {
      const auto wait = schedule_retry(state, now_ms);
      log_db_failure(state, connected.error(), "db connect failed", wait);
      return std::nullopt;
    }
    // Control falls through to the poll, so a fresh connection is used in the same tick.
    state.connection = std::move(*connected);
    log::info(kTarget, "db connected", {{"duration_ms", elapsed_ms(*state.clock, started)}});
  }
  const auto started = state.clock->steady_now();
  auto output = state.connection->poll_activity();
  if (!output) {
    const auto wait = drop_connection(state, now_ms);
    log_db_failure(state, output.error(), "db poll failed; connection dropped", wait);
    return std::nullopt;
  }
  const auto duration = elapsed_ms(*state.clock, started);
  // Must come before previous_waits is overwritten, because the counts are worked out against the
  // earlier counters. After a reconnect there are none and the optional is empty.
  DbCounts counts = compute_counts(*output, state.previous_waits);
  state.previous_waits = output->cumulative_waits;
  if (state.failing) log::info(kTarget, "db polling restored");
  state.failing = false;
  state.retry_at_ms = 0;
  // Reset here and not on connect, so a server that accepts connections but fails its polls still
  // meets growing waits.
  state.backoff = std::chrono::seconds(1);
  log::debug(kTarget, "db poll ok", {{"counts", log::DebugText{counts.debug()}}, {"duration_ms", duration}});
  return counts;
}

std::vector<QueryStatPoint> query_stats_tick(DbPollState& state, QueryStatsState& stats, std::int64_t now,
                                             std::uint64_t now_ms) {
  if (!state.connection) {
    log::debug(kTarget, "query stats tick skipped: no connection");
    return {};
  }
  auto outcome = query_stats::collect(stats, *state.connection, now);
  if (outcome.drop_connection) {
    // Besides closing the connection this clears the wait counters and sets the retry time that
    // db_tick obeys. The failing flag is left alone, so a connect failure that follows can still
    // be logged as a warning.
    drop_connection(state, now_ms);
    log::warn(kTarget, "query stats query failed; connection dropped");
  }
  // Points gathered before the connection was dropped are still handed to the caller.
  return std::move(outcome.points);
}

FileStatsOutcome file_stats_tick(DbPollState& state, FileStatsState& stats, std::uint64_t now_ms, bool sizes_due) {
  if (!state.connection) {
    log::debug(kTarget, "file stats tick skipped: no connection");
    return {};
  }
  // sizes_due is passed straight through; the connection is dropped after collect returns, because
  // collect works on a reference to it.
  auto outcome = file_stats::collect(stats, *state.connection, sizes_due);
  if (outcome.drop_connection) {
    drop_connection(state, now_ms);
    log::warn(kTarget, "file stats query failed; connection dropped");
  }
  return outcome;
}

}  // namespace qel_exec_history::collector::db
