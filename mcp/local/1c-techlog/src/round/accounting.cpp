/*
 * Keeps the running totals of a round's appending and decides whether it goes on, waits or stops.
 * account_appended takes in each written portion, checks the read cap and from time to time the
 * index size, then reports progress. A limit that is reached is recorded in stop_reason for the
 * appending loop to act on, not returned as an error. pace_after_read slows reading to the set
 * pace, and both functions move pace_point, from which the next read is timed.
 */
#include <fmt/format.h>

#include "indexer/schema.hpp"
#include "round/round_state.hpp"

namespace qel_techlog_server::round {

std::expected<std::uint64_t, std::string> used_size(indexer::duckdb::Connection& connection) {
  // The checkpoint brings the write-ahead log into the database file, so the size measured next
  // covers the committed rows.
  if (auto checkpoint = connection.query("CHECKPOINT"); !checkpoint) return std::unexpected(checkpoint.error().message);
  auto size = indexer::schema::database_size(connection);
  if (!size) return std::unexpected(size.error().to_string());
  return *size;
}

namespace {

std::expected<void, indexer::duckdb::DbError> measure_size(RoundState& state) {
  // Commits first, because rows of an open transaction would be missing from the measurement.
  if (auto committed = state.batch.commit(); !committed) return committed;
  const auto used = used_size(state.connection);
  if (!used) {
    // Warned about once per round state; a size that can't be read does not stop the appending.
    if (!state.size_warned) {
      state.size_warned = true;
      state.line(fmt::format("WARN index size not measured while appending, appending goes on: {}", used.error()));
    }
    return {};
  }
  // Needs max_bytes to be set, which the caller checks.
  if (*used >= *state.max_bytes) {
    state.stop_reason = AppendStop::size_limit;
    state.line(fmt::format(
        "appending stopped (SizeLimit): the index uses {} bytes, the limit is {}; {} bytes of the tech log read; the "
        "next round prunes first",
        *used, *state.max_bytes, state.read_bytes));
  }
  return {};
}

}  // namespace

std::expected<void, indexer::duckdb::DbError> account_appended(RoundState& state, std::uint64_t events,
                                                               std::uint64_t bytes) {
  state.total_events += events;
  state.read_bytes += bytes;
  // The first stop reason stands; later portions are counted but not checked again.
  if (!state.stop_reason) {
    // The portion is already counted here, so the total can pass the cap by part of a portion.
    if (state.read_cap && state.read_bytes >= *state.read_cap) {
      state.stop_reason = AppendStop::round_cap;
      state.line(fmt::format("appending stopped (RoundCap): {} bytes of the tech log read, the round cap is {}",
                             state.read_bytes, *state.read_cap));
    } else {
      // Measuring costs a commit and a checkpoint, so it is done once per size_check_bytes read,
      // not per portion.
      state.since_size_check += bytes;
      if (state.since_size_check >= size_check_bytes) {
        state.since_size_check = 0;
        if (state.max_bytes) {
          if (auto measured = measure_size(state); !measured) return measured;
        }
      }
    }
  }
  state.job.report_progress(state.processed_files, state.total_events);
  if (!state.halted()) {
    tools::index_techlog::wait_while_busy(state.guard, "appending", [&] { return state.token.is_set(); });
    // Taken after the wait, so time spent waiting is not credited to the next read.
    state.pace_point = state.guard.clock().now();
  }
  return {};
}

void pace_after_read(RoundState& state, std::uint64_t bytes) {
  if (state.halted()) return;
  auto& clock = state.guard.clock();
  if (state.pacing()) {
    // The time these bytes should take at the set pace: 10,000,000 bytes at 5,000,000 a second
    // need 2 seconds, so after 0.5 seconds the sleep asked for is 1.5.
    const auto need = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(state.pace)));
    const auto elapsed = clock.now() - state.pace_point;
    if (need > elapsed) {
      ++state.read_pauses;
      state.read_paused += tools::index_techlog::sleep_until(need - elapsed, state.token, clock);
    }
  }
  state.pace_point = clock.now();
}

}  // namespace qel_techlog_server::round
