// qel/access.check: whether an account really works, tried once through a
// fresh local server; outcomes of stored accounts are kept for the status.
#pragma once

#include "commands/keychain.hpp"

namespace qel_executor::commands::access_check {

// The handler with its two probes: 10 s a call for the cluster and the
// DBMS, 60 s for the 1C external connection.
std::shared_ptr<const qel_exec_proto::IpcHandler> new_access_check_handler(const CommandContext& context, const Stamp& stamp);

// qel/access.check.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::access_check
