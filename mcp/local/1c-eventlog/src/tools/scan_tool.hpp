// The walk every event-searching tool makes: the configured log, the tool's
// state read from its arguments, then every event handed to its visitor.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "format/record.hpp"
#include "qel_base/json.hpp"
#include "tools/args.hpp"
#include "tools/load_events.hpp"
#include "tools/tool_env.hpp"

namespace qel_eventlog_server::tools {

template <class State>
struct Scanned {
  State state;
  ScanSummary summary;
};

// `read_state(arguments)` gives ArgResult<State>; `options_for(state)` the
// loading options; `visit(state, record)` whether the walk goes on.
template <class ReadState, class OptionsFor, class Visit,
          class State = typename std::invoke_result_t<ReadState, const qel_base::json::Value&>::value_type>
ArgResult<Scanned<State>> scan_log(const std::optional<std::string>& eventlog_path,
                                   const qel_base::json::Value& arguments, const ToolEnv& env,
                                   ReadState read_state, OptionsFor options_for, Visit visit) {
  auto path = require_eventlog_path(eventlog_path);
  if (!path) return std::unexpected(std::move(path.error()));
  auto state = read_state(arguments);
  if (!state) return std::unexpected(std::move(state.error()));
  auto summary = load_events(
      *path, options_for(*state), [&](format::EventlogRecord record) { return visit(*state, std::move(record)); },
      *env.clock);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return Scanned<State>{std::move(*state), std::move(*summary)};
}

}  // namespace qel_eventlog_server::tools
