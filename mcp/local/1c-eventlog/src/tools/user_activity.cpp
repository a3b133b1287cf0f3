/*
 * Counts one user's events by day, event type and level, and collects records for the answer in
 * the same pass. scan_log ties the parts together: read_state turns the arguments into a
 * ScanState, a lambda derives the loading options from it, and visit_event updates it record by
 * record. run then takes the final state apart into the JSON answer, with the limit applying to
 * the collected events and not to the totals.
 */
#include "tools/user_activity.hpp"

#include <cstdint>
#include <map>

#include "tools/args.hpp"
#include "tools/filters.hpp"
#include "tools/newest_records.hpp"
#include "tools/scan_tool.hpp"
#include "tools/scanned.hpp"

namespace qel_eventlog_server::tools::user_activity {

namespace {

using qel_base::json::Value;

using CountMap = std::map<std::string, std::uint64_t>;

struct ScanState {
  EventFilter filter;
  CountMap by_event_type;
  CountMap by_log_level;
  CountMap by_day;
  NewestRecords collector;
};

// A key met for the first time starts at 0 in the map, so its count becomes 1.
void count_key(CountMap& map, std::string key) { map[std::move(key)] += 1; }

// Entries keep the map's order, ascending by key, so equal counts give the same array whatever
// order the records came in. An empty map gives an empty array.
Value counts_to_array(CountMap map) {
  auto out = Value::array();
  for (auto& [key, count] : map) out.push_back({{"count", count}, {"key", std::move(key)}});
  return out;
}

// Keeps what precedes the 'T', so a text like 2024-01-01T00:00:00 becomes 2024-01-01. This relies
// on the formatter writing a 'T': without one, resize would be given npos and throw.
std::string day_of(const format::NaiveDateTime& at) {
  auto text = format::format_datetime_seconds(at);
  text.resize(text.find('T'));
  return text;
}

// The keys are taken first because offer receives the record by move. A record that fails the
// filter changes nothing, but the collector is still asked whether it wants more.
bool visit_event(ScanState& state, format::EventlogRecord record) {
  if (state.filter.matches(record)) {
    count_key(state.by_event_type, record.event_type.value_or("<unknown>"));
    count_key(state.by_log_level, std::string(format::to_string(record.log_level)));
    count_key(state.by_day, day_of(record.datetime));
    state.collector.offer(std::move(record));
  }
  return state.collector.wants_more();
}

// Arguments are checked in the order user, from, to, limit, and the first failure is returned, so
// a request with several bad arguments reports one of them. The counters start empty.
ArgResult<ScanState> read_state(const Value& arguments) {
  auto user = required_text_arg(arguments, "user");
  if (!user) return std::unexpected(std::move(user.error()));
  auto from = datetime_arg(arguments, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = datetime_arg(arguments, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto limit = limit_arg(arguments);
  if (!limit) return std::unexpected(std::move(limit.error()));
  EventFilter filter;
  filter.user = std::move(*user);
  filter.from = *from;
  filter.to = *to;
  return ScanState{std::move(filter), {}, {}, {}, NewestRecords(*limit)};
}

}  // namespace

tool_table::ToolResult user_activity(const std::optional<std::string>& eventlog_path, const Value& arguments) {
  return run(eventlog_path, arguments, process_env());
}

tool_table::ToolResult run(const std::optional<std::string>& eventlog_path, const Value& arguments,
                           const ToolEnv& env) {
  auto scanned = scan_log(
      eventlog_path, arguments, env, read_state,
      [&](const ScanState& state) {
        // Its totals count every match, so it takes all of them, not only the newest.
        auto options = filter_load_options(state.filter, state.collector.limit(), env);
        options.row_limit.reset();
        return options;
      },
      visit_event);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  auto& state = scanned->state;
  const auto& summary = scanned->summary;

  // The total and the limit are read before finish, which is called on the moved collector and may
  // leave nothing to read there.
  const auto total = state.collector.total();
  const auto limit = state.collector.limit();
  const auto events = std::move(state.collector).finish();
  Value totals{{"by_day", counts_to_array(std::move(state.by_day))},
               {"by_event_type", counts_to_array(std::move(state.by_event_type))},
               {"by_log_level", counts_to_array(std::move(state.by_log_level))},
               {"total_matches", total}};
  return Value{{"events", format::record_to_json(events)},
               {"limit", limit},
               {"returned", events.size()},
               {"damaged_files", damaged_files_json(summary)},
               {"scanned", scanned_json(summary)},
               {"search_complete", summary.search_complete},
               {"totals", std::move(totals)},
               {"user", *state.filter.user}};
}

}  // namespace qel_eventlog_server::tools::user_activity
