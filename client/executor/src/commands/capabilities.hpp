// qel/capabilities.detect: which optional capabilities the machine offers,
// with the ones the user declined marked so that they are not proposed again.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "commands/handler.hpp"
#include "qel_exec_core/capabilities.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_executor/collector/install/install.hpp"

namespace qel_executor::commands::capabilities {

struct CollectorTaskError {
  std::string text;
  // Scheduled tasks do not exist here; not worth a warning.
  bool unsupported_platform = false;
};

// Whether the collector's scheduled task is installed.
using CollectorTaskQuery = std::function<std::expected<bool, CollectorTaskError>()>;

// The query of the collector's scheduled task, as qel/collector.status asks it.
CollectorTaskQuery installed_task(std::shared_ptr<const ::qel_executor::collector::install::Installer> installer);

struct CapabilitiesDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  CollectorTaskQuery collector_task;
  qel_exec_core::capabilities::EnvLookup env = qel_exec_core::capabilities::process_environment();
  // What the port probes wait with.
  std::shared_ptr<qel_exec_proto::Timer> timer;
  // Where the task query runs (a thread of its own when none): it blocks.
  boost::asio::any_io_executor blocking;
  Stamp stamp;
};

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(CapabilitiesDeps deps);

}  // namespace qel_executor::commands::capabilities
