// qel/advisory.record and .latest: the journal of capability proposals and
// the user's decisions.
#pragma once

#include "commands/handler.hpp"
#include "qel_exec_core/db/shared_handle.hpp"

namespace qel_executor::commands::advisory {

std::shared_ptr<const qel_exec_proto::IpcHandler> record_handler(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                                                 Stamp stamp);
std::shared_ptr<const qel_exec_proto::IpcHandler> latest_handler(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                                                 Stamp stamp);

}  // namespace qel_executor::commands::advisory
