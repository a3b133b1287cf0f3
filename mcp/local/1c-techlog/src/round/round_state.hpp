// What appending, accounting, pacing and the free-space check share during
// one round.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "indexer/damaged.hpp"
#include "indexer/duckdb/connection.hpp"
#include "indexer/schema.hpp"
#include "long_op/index_stats.hpp"
#include "round/batch.hpp"
#include "round/round.hpp"
#include "tools/load_guard.hpp"

namespace qel_techlog_server::round {

using long_op::AppendStop;
using tools::index_techlog::Duration;

struct RoundState {
  const RoundDeps& deps;
  JobHandle& job;
  const CancelToken& token;
  std::filesystem::path index_path;
  indexer::duckdb::Connection& connection;
  tools::index_techlog::LoadGuard& guard;
  // Open across files; committed at the latest when appending ends.
  Batch batch{connection, deps.commit_rows, commit_text_bytes};
  // Read when appending starts: while the batch inserts, the connection
  // answers nothing else.
  indexer::schema::ReadMarks marks;

  std::optional<std::uint64_t> min_free_bytes;
  indexer::damaged::FreeSpaceCache free_space;
  bool skipped_low_disk = false;
  std::optional<std::uint64_t> read_cap;
  std::optional<std::uint64_t> max_bytes;

  std::uint64_t read_bytes = 0;
  std::uint64_t since_size_check = 0;
  std::optional<AppendStop> stop_reason;
  bool size_warned = false;

  std::uint64_t pace = 0;  // bytes per second; 0 is no pacing
  Duration pace_point{0};
  Duration read_paused{0};
  std::uint64_t read_pauses = 0;

  std::uint64_t processed_files = 0;
  std::uint64_t total_events = 0;

  bool pacing() const { return pace != 0; }
  bool halted() const { return stop_reason.has_value() || guard.stopped; }
  void line(std::string_view text) const { deps.index.line(text); }
};

// "CHECKPOINT", then the bytes the index really uses.
std::expected<std::uint64_t, std::string> used_size(indexer::duckdb::Connection& connection);

// After every portion taken into the batch: counters, caps, progress and
// the load guard. The batch is committed before the index size is measured.
std::expected<void, indexer::duckdb::DbError> account_appended(RoundState& state, std::uint64_t events,
                                                               std::uint64_t bytes);

// After every read from a log file: holds reading to the pace.
void pace_after_read(RoundState& state, std::uint64_t bytes);

struct AppendStopped {
  AppendStop reason = AppendStop::end;
  std::size_t file_index = 0;
};
struct AppendCancelled {};
struct AppendAllDone {};
using AppendOutcome = std::variant<AppendAllDone, AppendStopped, AppendCancelled>;

std::expected<AppendOutcome, JobError> append_files(RoundState& state,
                                                    const std::vector<std::filesystem::path>& files);

// After an early stop: `thin_before` lowered to the earliest hour of the
// files from `from` on that still have unread bytes, so no hour is thinned
// before it is fully indexed. None when a read mark cannot be read: then
// nothing is thinned this round.
std::optional<LocalDateTime> thin_bound_after_stop(const RoundState& state,
                                                   const std::vector<std::filesystem::path>& files, std::size_t from,
                                                   LocalDateTime thin_before);

}  // namespace qel_techlog_server::round
