// qel/profile.set_techlog_dir: the 1C server's technological-log directory
// in the profile, checked against the server's operating system.
#pragma once

#include "commands/keychain.hpp"

namespace qel_executor::commands::techlog_dir {

HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::techlog_dir
