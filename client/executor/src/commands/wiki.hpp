// The window's knowledge-base commands: the review queue (list, apply,
// reject), undo, reading a page and its protection switch, the sharing
// switch and the update notice.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/handler.hpp"
#include "qel_executor/commands/mod.hpp"

namespace qel_executor::commands::wiki {

using HandlerEntries = std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>>;

// In their fixed order, from qel/wiki.list_proposals to qel/kb.acknowledge_update.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::wiki
