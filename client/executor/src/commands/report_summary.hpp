// qel/report_summary.get and .save: the written conclusion of a report, one
// per infobase and period length.
#pragma once

#include "commands/handler.hpp"
#include "qel_exec_core/db/shared_handle.hpp"

namespace qel_executor::commands::report_summary {

std::shared_ptr<const qel_exec_proto::IpcHandler> get_handler(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                                              Stamp stamp);
std::shared_ptr<const qel_exec_proto::IpcHandler> save_handler(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                                               Stamp stamp);

}  // namespace qel_executor::commands::report_summary
