// The metrics commands by module; each gives its types' handlers.
#pragma once

#include "commands/handler.hpp"

namespace qel_exec_reports::commands {

Entries sources_entries(const CommandDeps& deps);
Entries list_entries(const CommandDeps& deps);
Entries query_entries(const CommandDeps& deps);
Entries thresholds_entries(const CommandDeps& deps);
Entries family_entries(const CommandDeps& deps);
Entries overview_entries(const CommandDeps& deps);

}  // namespace qel_exec_reports::commands
