// What a tool takes from the process besides its arguments: the clock that
// times the walk over the log, and whether the server serves background work.
// Tests hand in their own; the registered handlers use the process's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "format/datetime.hpp"
#include "qel_platform/clock.hpp"
#include "tools/filters.hpp"
#include "tools/load_events.hpp"

namespace qel_eventlog_server::tools {

struct ToolEnv {
  std::shared_ptr<const qel_platform::Clock> clock;
  bool background = false;
};

// The system clock and the workload of QEL_MCP_WORKLOAD.
ToolEnv process_env();

// The loading options of every searching tool: a 20-second budget and the
// tool's period.
LoadOptions search_load_options(const std::optional<format::NaiveDateTime>& from,
                                const std::optional<format::NaiveDateTime>& to, const ToolEnv& env);

// The same, narrowed in the readers by every test of the filter, so that
// `limit` rows do.
LoadOptions filter_load_options(const EventFilter& filter, std::uint64_t limit, const ToolEnv& env);

}  // namespace qel_eventlog_server::tools
