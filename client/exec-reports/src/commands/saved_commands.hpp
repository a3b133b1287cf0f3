#pragma once

#include "commands/handler.hpp"

namespace qel_exec_reports::commands {

// qel/report.save, .list, .get and .delete, in that order.
Entries saved_entries(const CommandDeps& deps);

}  // namespace qel_exec_reports::commands
