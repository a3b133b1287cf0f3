// The event-log history as a background task: a first wait, then a round an
// interval after the previous one ended, while this process may write the
// store and the heavy-work gate lets it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_history/eventlog_history/runner.hpp"
#include "qel_exec_history/task.hpp"
#include "qel_metrics_store/config.hpp"

namespace qel_exec_history::eventlog_history {

struct EventlogTask {
  std::filesystem::path store_path;
  qel_metrics_store::StoreConfig store_config;
  std::shared_ptr<TimelineAdapter> adapter;
  EventlogHistoryConfig config;
  std::string version;
  TaskServices services;
  qel_exec_core::ZoneOffsetAt zone = qel_exec_core::machine_zone();
  std::optional<EventlogRunner> runner;
};

std::optional<TaskHandle> spawn(std::filesystem::path store_path, qel_metrics_store::StoreConfig store_config,
                                std::shared_ptr<TimelineAdapter> adapter, EventlogHistoryConfig config,
                                std::string version, TaskServices services);

// The task body; ends only when cancelled.
boost::asio::awaitable<void> run_round_loop(EventlogTask& task);

}  // namespace qel_exec_history::eventlog_history
