/*
 * Searches the event log for records that refer to one object and counts them by user. Arguments
 * are read into a SearchState, which scan_log passes to the visitor; the visitor tests a record,
 * adds to the user's count and offers the record to the collector. The answer is then built from
 * the collector and the scan summary, with the object, the event type and the counts added to it.
 */
#include "tools/audit_query.hpp"

#include <cstdint>
#include <map>

#include "tools/args.hpp"
#include "tools/filters.hpp"
#include "tools/newest_records.hpp"
#include "tools/scan_tool.hpp"
#include "tools/search_answer.hpp"

namespace qel_eventlog_server::tools::audit_query {

namespace {

using qel_base::json::Value;

using WhoMap = std::map<std::string, std::uint64_t>;

// read_state fills this by position, so the field order matters: swapping `from` and `to` would
// still compile and would exchange the bounds.
struct SearchState {
  std::string uuid;
  std::optional<std::string> event_type;
  std::optional<format::NaiveDateTime> from;
  std::optional<format::NaiveDateTime> to;
  std::optional<LogLevels> levels;
  WhoMap who;
  NewestRecords collector;
};

// The cheap tests come first; mentions_object may copy and search three text fields. It is also
// the one test the load options do not carry, so the object is matched here alone.
bool passes(const SearchState& state, const format::EventlogRecord& record) {
  if (!within_period(record.datetime, state.from, state.to)) return false;
  if (!level_allowed(record.log_level, state.levels)) return false;
  if (state.event_type && !field_contains(record.event_type, *state.event_type)) return false;
  return mentions_object(record, state.uuid);
}

// Counting comes before the offer because the record is moved away there, user name included. A
// refused record changes nothing, and the collector still decides whether the walk goes on.
bool visit_event(SearchState& state, format::EventlogRecord record) {
  if (passes(state, record)) {
    state.who[record.user.value_or("<unknown>")] += 1;
    state.collector.offer(std::move(record));
  }
  return state.collector.wants_more();
}

// The entries come out ordered by the bytes of the user name, as the map holds them, not by count.
Value who_array(WhoMap who) {
  auto out = Value::array();
  for (auto& [user, count] : who) out.push_back({{"count", count}, {"user", std::move(user)}});
  return out;
}

// Stops at the first bad argument, so this order decides which refusal the user sees when several
// are wrong. A non-string event_type is no error: it means no filter.
ArgResult<SearchState> read_state(const Value& arguments) {
  auto uuid = object_id_arg(arguments, UuidMessage::Plain);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  auto event_type = text_arg(arguments, "event_type");
  auto from = datetime_arg(arguments, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = datetime_arg(arguments, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto levels = parse_log_levels(arguments);
  if (!levels) return std::unexpected(std::move(levels.error()));
  auto limit = limit_arg(arguments);
  if (!limit) return std::unexpected(std::move(limit.error()));
  return SearchState{std::move(*uuid), std::move(event_type), *from, *to, std::move(*levels), {},
                     NewestRecords(*limit)};
}

}  // namespace

tool_table::ToolResult audit_query(const std::optional<std::string>& eventlog_path, const Value& arguments) {
  return run(eventlog_path, arguments, process_env());
}

tool_table::ToolResult run(const std::optional<std::string>& eventlog_path, const Value& arguments,
                           const ToolEnv& env) {
  auto scanned = scan_log(
      eventlog_path, arguments, env, read_state,
      [&](const SearchState& state) {
        // Level and event type are handed to the loader as well, so that it can drop records
        // before they are built; passes repeats both tests on what arrives.
        auto options = search_load_options(state.from, state.to, env);
        options.log_levels = state.levels;
        options.event_type = state.event_type;
        return options;
      },
      visit_event);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  auto& state = scanned->state;
  // Only the collector is moved out of the state here; the UUID, the event type and the counts are
  // still needed below.
  auto answer = search_answer(std::move(state.collector), scanned->summary);
  answer["object_id"] = state.uuid;
  answer["event_type"] = state.event_type.value_or("");
  answer["who"] = who_array(std::move(state.who));
  return answer;
}

}  // namespace qel_eventlog_server::tools::audit_query
