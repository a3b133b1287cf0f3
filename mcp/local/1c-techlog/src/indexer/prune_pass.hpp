// What one pass of pruning or thinning reports, the hour queries the
// passes share, and the pass line that ends every pass.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "indexer/compact_copy.hpp"
#include "indexer/context.hpp"
#include "indexer/duckdb/connection.hpp"
#include "indexer/local_time.hpp"
#include "long_op/manager.hpp"

namespace qel_techlog_server::indexer::prune {

using compact_copy::Pause;
using duckdb::Connection;
using duckdb::DbError;
using local_time::LocalDateTime;
using long_op::manager::JobError;

// The round's pause check for a named stage (the load guard, the job's
// cancel flag and the prune budget stand behind it).
using StageCheck = std::function<Pause(std::string_view stage)>;
// Asked before every hour of a pass, never inside a transaction.
using StopCheck = std::function<Pause()>;

inline constexpr std::string_view prune_stage = "pruning and thinning";
inline constexpr std::string_view size_stage = "size pruning and compaction";

struct PassCompleted {};
struct PassStopped {};
struct PassWithinLimit {};
struct PassFailed {
  std::string error;
};
using PassOutcome = std::variant<PassCompleted, PassStopped, PassWithinLimit, PassFailed>;

struct PassResult {
  std::optional<std::uint64_t> remaining;  // absent when stopped before the first hour
  PassOutcome outcome;
  std::uint64_t hours = 0;
  std::uint64_t events = 0;
};

// The error side is a pass that failed before its first hour.
using Pass = std::expected<PassResult, std::string>;

struct HourSpan {
  LocalDateTime earliest;
  LocalDateTime latest;
};

// The hours of the earliest and latest events; absent for an empty index.
std::expected<std::optional<HourSpan>, DbError> time_span(Connection& connection);

// The hour of the earliest event before `bound`.
std::expected<std::optional<LocalDateTime>, DbError> first_hour_before(Connection& connection, LocalDateTime bound);

// Whole hours (bound - from), rounded down; `from` is never past `bound`.
std::uint64_t hours_between(LocalDateTime from, LocalDateTime bound);

struct Removed {
  std::uint64_t hours = 0;
  std::uint64_t events = 0;
};

// Writes the pass line; a failure that shows a damaged index is the
// round's error, any other failure only counts what was removed.
std::expected<Removed, JobError> report_prune(const IndexContext& context, std::string_view label,
                                              std::uint64_t elapsed_ms, const Pass& pass);

// Whole milliseconds since `started` on the context's steady clock.
std::uint64_t elapsed_ms(const IndexContext& context, std::chrono::steady_clock::time_point started);

}  // namespace qel_techlog_server::indexer::prune
