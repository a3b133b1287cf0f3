/*
 * Builds the process environment and the loading options that the searching tools hand to the log
 * loader. The options come in two layers: the filter version starts from the search version, then
 * adds the filter's tests and the row limit. From the environment they take just the background
 * flag; the clock is not copied into them.
 */
#include "tools/tool_env.hpp"

#include "main_workload.hpp"

namespace qel_eventlog_server::tools {

ToolEnv process_env() { return ToolEnv{qel_platform::system_clock(), main::is_background()}; }

LoadOptions search_load_options(const std::optional<format::NaiveDateTime>& from,
                                const std::optional<format::NaiveDateTime>& to, const ToolEnv& env) {
  LoadOptions options;
  options.budget = std::chrono::seconds(20);
  options.from = from;
  options.to = to;
  options.background = env.background;
  return options;
}

LoadOptions filter_load_options(const EventFilter& filter, std::uint64_t limit, const ToolEnv& env) {
  auto options = search_load_options(filter.from, filter.to, env);
  options.log_levels = filter.log_levels;
  options.user = filter.user;
  options.event_type = filter.event_type;
  options.computer = filter.workstation;
  options.metadata = filter.metadata;
  options.row_limit = limit;
  return options;
}

}  // namespace qel_eventlog_server::tools
