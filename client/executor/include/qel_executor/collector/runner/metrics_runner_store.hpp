// The runner's store: the collector core's store handle on metrics.sqlite.
#pragma once

#include <memory>

#include "qel_exec_history/collector/store.hpp"
#include "qel_executor/collector/runner/store_port.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::runner {

// Opens the store with this build's version; the store takes the writer
// role unless a client must stay silent for the service.
StoreOpener metrics_store_opener(std::shared_ptr<const qel_platform::Clock> clock);

// The runner's view of an open collector store.
std::unique_ptr<RunnerStore> runner_store(qel_exec_history::collector::store::CollectorStore store);

}  // namespace qel_executor::collector::runner
