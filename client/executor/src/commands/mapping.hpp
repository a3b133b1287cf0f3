// qel/mapping.list, .reset and .events_recent: the pseudonym mapping and
// the recent masking events, never a real value.
#pragma once

#include "commands/handler.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/db/shared_handle.hpp"

namespace qel_executor::commands::mapping {

std::shared_ptr<const qel_exec_proto::IpcHandler> list_handler(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                                               Stamp stamp);
std::shared_ptr<const qel_exec_proto::IpcHandler> reset_handler(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                                                Stamp stamp);
std::shared_ptr<const qel_exec_proto::IpcHandler> events_handler(
    std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> ring, Stamp stamp);

}  // namespace qel_executor::commands::mapping
