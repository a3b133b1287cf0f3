/*
 * Answers with the newest events that pass one combined filter. The arguments become a
 * SearchState, whose filter serves twice: it narrows what the loading reads, and visit_event
 * applies it again to the records that arrive. The collector in the same state gathers the matches
 * and tells the walk when to stop.
 */
#include "tools/search_events.hpp"

#include "tools/args.hpp"
#include "tools/filters.hpp"
#include "tools/newest_records.hpp"
#include "tools/scan_tool.hpp"
#include "tools/search_answer.hpp"

namespace qel_eventlog_server::tools::search_events {

namespace {

using qel_base::json::Value;

struct SearchState {
  EventFilter filter;
  NewestRecords collector;
};

bool visit_event(SearchState& state, format::EventlogRecord record) {
  // The test must come before the move, which hands the record over to the collector.
  if (state.filter.matches(record)) state.collector.offer(std::move(record));
  return state.collector.wants_more();
}

// Reads in the order whose first failure the user sees: from, to, log_level,
// limit; the text criteria never fail.
ArgResult<SearchState> read_state(const Value& arguments) {
  EventFilter filter;
  filter.user = text_arg(arguments, "user");
  auto from = datetime_arg(arguments, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = datetime_arg(arguments, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  filter.event_type = text_arg(arguments, "event_type");
  filter.metadata = text_arg(arguments, "metadata");
  filter.workstation = text_arg(arguments, "workstation");
  auto levels = parse_log_levels(arguments);
  if (!levels) return std::unexpected(std::move(levels.error()));
  auto limit = limit_arg(arguments);
  if (!limit) return std::unexpected(std::move(limit.error()));
  // The parsed values enter the filter only here, once none of the checks above can fail any more.
  filter.from = *from;
  filter.to = *to;
  filter.log_levels = std::move(*levels);
  return SearchState{std::move(filter), NewestRecords(*limit)};
}

}  // namespace

tool_table::ToolResult search_events(const std::optional<std::string>& eventlog_path, const Value& arguments) {
  return run(eventlog_path, arguments, process_env());
}

tool_table::ToolResult run(const std::optional<std::string>& eventlog_path, const Value& arguments,
                           const ToolEnv& env) {
  // The limit can go to the loading with the filter because visit_event refuses records by that
  // filter alone. A further test added only in visit_event would break this: rows cut at the limit
  // could then be refused, and older matches would never be seen.
  auto scanned = scan_log(
      eventlog_path, arguments, env, read_state,
      [&](const SearchState& state) { return filter_load_options(state.filter, state.collector.limit(), env); },
      visit_event);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return search_answer(std::move(scanned->state.collector), scanned->summary);
}

}  // namespace qel_eventlog_server::tools::search_events
