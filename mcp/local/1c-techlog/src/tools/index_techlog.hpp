// The `index_techlog` tool: checks its arguments, selects the log files and
// starts one background job that runs an index round; answers the job
// handle at once.
#pragma once

#include <memory>

#include "round/round.hpp"
#include "tool_table.hpp"
#include "tools/index_techlog_args.hpp"

namespace qel_techlog_server::tools::index_techlog {

using IndexDeps = round::RoundDeps;

// The process's own dependencies: the system clocks, counters and stderr.
IndexDeps system_deps();

tool_table::ToolResult index_techlog(const IndexDeps& deps, const tool_table::ToolContext& context,
                                     const Value& arguments);

tool_table::ToolHandler make_handler(IndexDeps deps);

// The work of one job: the stale broken copy, then one round.
long_op::manager::JobWork job_body(round::RoundInput input, IndexDeps deps);

round::RoundArgs round_args(const IndexArgs& args);

}  // namespace qel_techlog_server::tools::index_techlog
