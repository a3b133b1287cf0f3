// What the knowledge-base command files share.
#pragma once

#include <memory>
#include <string>

#include "commands/handler.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_wiki/wiki/error.hpp"

namespace qel_executor::commands::wiki {

struct WikiDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  Stamp stamp;
};

// A store failure as the window sees it: the caller's faults as invalid
// payloads, a refused large deletion with its own code, the rest internal.
IpcError store_failure(const std::string& type, const qel_exec_wiki::wiki::WikiMcpError& error);

std::shared_ptr<const qel_exec_proto::IpcHandler> apply_handler(WikiDeps deps);
std::shared_ptr<const qel_exec_proto::IpcHandler> reject_handler(WikiDeps deps);
std::shared_ptr<const qel_exec_proto::IpcHandler> undo_handler(WikiDeps deps);
std::shared_ptr<const qel_exec_proto::IpcHandler> list_proposals_handler(WikiDeps deps);
std::shared_ptr<const qel_exec_proto::IpcHandler> read_handler(WikiDeps deps);
std::shared_ptr<const qel_exec_proto::IpcHandler> toggle_protected_handler(WikiDeps deps);
std::shared_ptr<const qel_exec_proto::IpcHandler> sync_setting_handler(WikiDeps deps);
std::shared_ptr<const qel_exec_proto::IpcHandler> has_pending_update_handler(WikiDeps deps);
std::shared_ptr<const qel_exec_proto::IpcHandler> acknowledge_update_handler(WikiDeps deps);

}  // namespace qel_executor::commands::wiki
