// qel/setup.needs: the checklist cards, the step catalogue and the open
// changes, with the re-check of the technological log.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/handler.hpp"
#include "commands/setup/probes.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::commands::setup {

struct NeedsDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<QueryStoreProbe> query_store;
  std::shared_ptr<BspExportProbe> bsp_export;
  std::shared_ptr<collector::update::SharedStore> metrics;  // none: the store did not open
  std::shared_ptr<qel_platform::Clock> clock;
};

// {items, steps, changes}; `techlog_only`: the technological-log card alone.
asio::awaitable<Value> build_needs(const NeedsDeps& deps, bool techlog_only);

std::shared_ptr<const qel_exec_proto::IpcHandler> needs_handler(NeedsDeps deps, Stamp stamp);

}  // namespace qel_executor::commands::setup
