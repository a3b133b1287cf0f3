// qel/session.start: opens a conversation with the assistant service,
// describing the environment of the profile with its infrastructure values
// as pseudonyms.
#pragma once

#include "commands/handler.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/ws_sender.hpp"

namespace qel_executor::commands::session {

struct SessionDeps {
  std::shared_ptr<qel_exec_proto::WsSender> sender;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  Stamp stamp;
};

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(SessionDeps deps);

}  // namespace qel_executor::commands::session
