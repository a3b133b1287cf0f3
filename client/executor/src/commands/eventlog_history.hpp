// qel/eventlog_history.resume: the window's way to resume a deferred
// catch-up or backfill of one infobase's event-log history, instead of
// editing the store by hand.
#pragma once

#include "commands/handler.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_executor/collector/update/update.hpp"

namespace qel_executor::commands::eventlog_history {

struct ResumeDeps {
  // None when the metrics store did not open: the reply says nothing resumed.
  std::shared_ptr<::qel_executor::collector::update::SharedStore> metrics;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  Stamp stamp;
};

std::shared_ptr<const qel_exec_proto::IpcHandler> resume_handler(ResumeDeps deps);

}  // namespace qel_executor::commands::eventlog_history
