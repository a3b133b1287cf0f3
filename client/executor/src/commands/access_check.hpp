// qel/access.check: whether an account really works, tried once through a
// fresh local server; outcomes of stored accounts are kept for the status.
#pragma once

#include "commands/keychain.hpp"
#include "commands/password_turn.hpp"

namespace qel_executor::commands::access_check {

// The handler with its two probes: 10 s a call for the cluster and the
// DBMS, 60 s for the 1C external connection. A check of a typed password
// takes its turn from `busy`, shared with the DBMS password check.
std::shared_ptr<const qel_exec_proto::IpcHandler> new_access_check_handler(const CommandContext& context, const Stamp& stamp,
                                                                          password_turn::Busy busy);

// qel/access.check.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp, password_turn::Busy busy);

}  // namespace qel_executor::commands::access_check
