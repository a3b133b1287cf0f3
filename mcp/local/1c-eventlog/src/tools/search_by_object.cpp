/*
 * Finds the newest events that mention one object, within an optional period and set of levels.
 * scan_log reads the arguments into a SearchState, hands the records to visit_event one at a time
 * and returns the state with the summary, from which the answer is built. The collector inside the
 * state carries the matches from the walk to the answer.
 */
#include "tools/search_by_object.hpp"

#include "tools/args.hpp"
#include "tools/filters.hpp"
#include "tools/newest_records.hpp"
#include "tools/scan_tool.hpp"
#include "tools/search_answer.hpp"

namespace qel_eventlog_server::tools::search_by_object {

namespace {

using qel_base::json::Value;

struct SearchState {
  std::string uuid;
  std::optional<format::NaiveDateTime> from;
  std::optional<format::NaiveDateTime> to;
  std::optional<LogLevels> levels;
  NewestRecords collector;
};

// The cheap tests first: the mention test lowers copies of three texts.
bool visit_event(SearchState& state, format::EventlogRecord record) {
  if (within_period(record.datetime, state.from, state.to) && level_allowed(record.log_level, state.levels) &&
      mentions_object(record, state.uuid)) {
    state.collector.offer(std::move(record));
  }
  // A refused record leaves the total as it was, so the answer changes only when a match is added:
  // with a limit of 2, the second match turns it to false.
  return state.collector.wants_more();
}

ArgResult<SearchState> read_state(const Value& arguments) {
  auto uuid = object_id_arg(arguments, UuidMessage::WithForm);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  auto from = datetime_arg(arguments, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = datetime_arg(arguments, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto levels = parse_log_levels(arguments);
  if (!levels) return std::unexpected(std::move(levels.error()));
  auto limit = limit_arg(arguments);
  if (!limit) return std::unexpected(std::move(limit.error()));
  // The values meet the fields of SearchState by position; `from` and `to` share a type, so
  // swapping them would still compile.
  return SearchState{std::move(*uuid), *from, *to, std::move(*levels), NewestRecords(*limit)};
}

}  // namespace

tool_table::ToolResult search_by_object(const std::optional<std::string>& eventlog_path, const Value& arguments) {
  return run(eventlog_path, arguments, process_env());
}

tool_table::ToolResult run(const std::optional<std::string>& eventlog_path, const Value& arguments,
                           const ToolEnv& env) {
  auto scanned = scan_log(
      eventlog_path, arguments, env, read_state,
      [&](const SearchState& state) {
        // The collector's limit is not passed on: the mention test still refuses records that the
        // period and levels let through, so a cut by rows could lose matches.
        auto options = search_load_options(state.from, state.to, env);
        options.log_levels = state.levels;
        return options;
      },
      visit_event);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  auto answer = search_answer(std::move(scanned->state.collector), scanned->summary);
  answer["object_id"] = scanned->state.uuid;
  return answer;
}

}  // namespace qel_eventlog_server::tools::search_by_object
