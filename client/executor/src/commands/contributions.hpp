// qel/wiki.list_my_contributions and qel/wiki.retract_contribution: the
// user's own contributions to the shared knowledge base, under the
// contributor pseudonym, while the session is greeted.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/handler.hpp"
#include "qel_executor/commands/mod.hpp"

namespace qel_executor::commands::contributions {

using HandlerEntries = std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>>;

// Both types, or none when the context has no contributions.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::contributions
