// qel/profile.set_report_baseline: the reference period of an infobase's
// reports, stored or removed in the profile.
#pragma once

#include "commands/keychain.hpp"

namespace qel_executor::commands::report_baseline {

HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::report_baseline
