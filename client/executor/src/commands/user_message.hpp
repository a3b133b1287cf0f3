// qel/user_message: what the user types, masked before it leaves the
// machine, forwarded to the assistant service.
#pragma once

#include "commands/handler.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/ws_sender.hpp"

namespace qel_executor::commands::user_message {

struct UserMessageDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> mapping_events;
  std::shared_ptr<qel_exec_proto::WsSender> sender;
  Stamp stamp;
};

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(UserMessageDeps deps);

}  // namespace qel_executor::commands::user_message
