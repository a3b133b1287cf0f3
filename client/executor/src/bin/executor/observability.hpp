// Crash reporting and logging of qel-executor, and the one process-wide slot
// that keeps their guards so that the watchdog can flush them on its way out.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "qel_observability/logging_setup.hpp"
#include "qel_observability/sentry_client.hpp"

namespace qel_executor::main {

// Dropping it writes out the queued log lines and pending crash reports.
struct ObservabilityGuards {
  std::optional<qel_observability::sentry_client::ClientGuard> crash;
  qel_observability::LoggingGuard logging;
};

// Crash reporting first, then logging (error stream and rolling files with
// the prefix), then the line about the state of crash reporting. Crash
// files of earlier runs wait for the mode to send them.
ObservabilityGuards init_observability(std::string_view host_kind, std::string_view file_prefix);

// The crash client of the guards, none without one.
std::weak_ptr<qel_observability::sentry_client::Client> crash_client(const ObservabilityGuards& guards);

// Parks the guards; an earlier content is dropped.
void park_observability(ObservabilityGuards guards);

// Takes the parked guards and drops them; nothing when the slot is empty.
void flush_observability();

// The same on a thread of its own; false when it did not finish in time or
// the thread could not be started.
bool flush_observability_with_limit(std::chrono::milliseconds limit);

}  // namespace qel_executor::main
