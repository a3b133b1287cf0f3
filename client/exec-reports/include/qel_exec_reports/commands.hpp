// The window's report and metrics commands, ready for the executor's
// handler table.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/store_access.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_reports {

struct CommandDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  // Empty when the metrics store did not open.
  StoreRunner store;
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
  reports::build::PassportSource passport;
  // The server's facts when the caller holds them; this machine's otherwise.
  std::optional<reports::build::LocalFacts> facts;
  // Where report builds read: a connection of their own, off the commands'
  // lock; empty builds on `store`.
  StoreRunner build_store;
  // Why this build cannot read the store as each call finds it: every
  // metrics request and report build answers it. Empty: always readable.
  UnreadableCheck unreadable;
};

using Entries = std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>>;

// qel/report.build, .save, .list, .get and .delete.
Entries report_entries(const CommandDeps& deps);
// The ten qel/metrics.* types; none without a store, each answering why
// while the store is one this build cannot read.
Entries metrics_entries(const CommandDeps& deps);

}  // namespace qel_exec_reports
