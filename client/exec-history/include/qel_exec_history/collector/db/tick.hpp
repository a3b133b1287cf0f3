// The ticks the collector step runs: connecting with a growing wait, the
// activity poll, and lending the connection to the statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_exec_history/collector/db/counts.hpp"
#include "qel_exec_history/collector/db/file_stats.hpp"
#include "qel_exec_history/collector/db/poller.hpp"
#include "qel_exec_history/collector/db/query_stats.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::collector::db {

struct DbPollState {
  std::optional<WaitTotals> previous_waits;
  std::uint64_t retry_at_ms = 0;
  std::chrono::milliseconds backoff = std::chrono::seconds(1);
  std::unique_ptr<DbConnector> connector;
  std::unique_ptr<DbPoller> connection;
  bool failing = false;
  // Measures how long a connect and a poll take.
  std::shared_ptr<const qel_platform::Clock> clock;

  static DbPollState with(std::unique_ptr<DbConnector> connector, std::shared_ptr<const qel_platform::Clock> clock);
};

std::optional<DbCounts> db_tick(DbPollState& state, std::uint64_t now_ms);
std::vector<QueryStatPoint> query_stats_tick(DbPollState& state, QueryStatsState& stats, std::int64_t now,
                                             std::uint64_t now_ms);
FileStatsOutcome file_stats_tick(DbPollState& state, FileStatsState& stats, std::uint64_t now_ms, bool sizes_due);

// The first failure of a streak is a warning, its repeats debug lines.
void log_db_failure(DbPollState& state, const DbError& error, std::string_view message, std::uint64_t retry_in_ms);

}  // namespace qel_exec_history::collector::db
