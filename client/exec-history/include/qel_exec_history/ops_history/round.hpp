// The operations history's round: index upkeep, the operations phase with
// catch-up and backfill, and the round's end with status, backoff and own
// load; and the task that runs rounds between interruptible waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_history/ops_history/runner.hpp"
#include "qel_exec_history/ops_history/writer.hpp"
#include "qel_exec_history/task.hpp"

namespace qel_exec_history::ops_history {

struct IndexMark {
  std::string status;  // "refreshing", "ok", "behind", "not_enabled" or "unavailable"
  std::optional<std::string> error;
  std::optional<std::int64_t> refreshing_since;
  std::optional<std::int64_t> covered_until;
};

struct MetaMark {
  std::string key;
  std::int64_t value = 0;
};

// "always", "never" or "HH:MM-HH:MM".
std::string window_text(const WorkWindow& window);
// Whether the window holds the instant, by the local time of day.
bool window_holds(const WorkWindow& window, std::int64_t unix_seconds, const qel_exec_core::ZoneOffsetAt& zone);

boost::asio::awaitable<RoundTotals> round(OpsRunner& runner, std::int64_t now);
boost::asio::awaitable<void> write_index_mark(OpsRunner& runner, const IndexMark& mark);

boost::asio::awaitable<std::optional<std::vector<Answer>>> load_hour(OpsRunner& runner, std::int64_t hour,
                                                                     const std::vector<std::string>& names);
boost::asio::awaitable<std::optional<WriteCounts>> write_with_retry(OpsRunner& runner,
                                                                    const std::vector<InfobaseEntry>& bases,
                                                                    std::int64_t hour, const std::vector<Answer>& answers,
                                                                    bool replace_raw, bool check_rules,
                                                                    const std::vector<MetaMark>& marks);
boost::asio::awaitable<RoundTotals> operations_phase(
    OpsRunner& runner, std::int64_t now, const std::expected<std::vector<InfobaseEntry>, SourceError>& environment);
boost::asio::awaitable<void> record_own_load(OpsRunner& runner, std::int64_t now,
                                             std::chrono::steady_clock::time_point round_start);

// Ends early when a new retry or compaction request is found.
boost::asio::awaitable<void> wait_between_rounds(nanoseconds duration, OpsRunner* runner,
                                                 qel_exec_proto::Timer& timer);

std::optional<TaskHandle> spawn(std::filesystem::path store_path, qel_metrics_store::StoreConfig store_config,
                                std::shared_ptr<OpsSource> source, OpsHistoryConfig config, std::string version,
                                TaskServices services);

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::ops_history::runner {

void index_behind(OpsRunner& runner, std::uint64_t events, const ReadStats& stats);

}  // namespace qel_exec_history::ops_history::runner
