/*
 * Answers which events lie near a given moment. The arguments are checked first, then the window
 * is turned into two bounds around the center, and those feed one filter for a search in ascending
 * order. The start of the window is used twice, for the filter and for the note about thinned
 * data. Any step that fails ends the call with its own error.
 */
#include "tools/events_around.hpp"

#include <fmt/format.h>

#include "tools/query_event.hpp"
#include "tools/query_thinned.hpp"

namespace qel_techlog_server::tools::events_around {

using tool_table::RpcError;
using tool_table::Value;

// Three refusals keep the messages exact: the argument is missing, it is not a usable integer, or
// it is out of range. An accepted value lies in 1 to 3600, both ends included, so callers need no
// further check before doing time arithmetic with it.
std::expected<std::uint64_t, RpcError>
window_seconds_arg(const Value &arguments) {
  const auto *value = query::find_arg(arguments, "window_seconds");
  if (value == nullptr) {
    return std::unexpected(jsonrpc::invalid_args(
        "Аргумент `window_seconds` обязателен (integer 1..3600)."));
  }
  const auto seconds = query::non_negative_integer(*value);
  if (!seconds)
    return std::unexpected(jsonrpc::invalid_args(
        "Аргумент `window_seconds` должен быть положительным целым."));
  if (*seconds < 1 || *seconds > 3600) {
    return std::unexpected(jsonrpc::invalid_args(
        fmt::format("Аргумент `window_seconds` должен быть в диапазоне "
                    "1..3600. Получили: {}.",
                    *seconds)));
  }
  return *seconds;
}

// The values are listed in the order of the placeholders: start, end, then the event name if there
// is one. The name is bound as a parameter and never joined into the clause.
query::Filter window_params(query::QueryTime start, query::QueryTime end,
                            const std::optional<std::string> &event_name) {
  query::Filter filter{
      "WHERE datetime >= ? AND datetime <= ?",
      {query::sql_timestamp(start), query::sql_timestamp(end)}};
  if (event_name) {
    filter.clause += " AND event_name = ?";
    filter.params.emplace_back(*event_name);
  }
  return filter;
}

tool_table::ToolResult events_around(const indexer::IndexContext &index,
                                     const tool_table::ToolContext &context,
                                     const Value &arguments) {
  if (context.config == nullptr)
    return std::unexpected(query::not_initialized());
  auto center = query::required_timestamp_arg(arguments, "center_timestamp",
                                              index.utc_offset_at);
  if (!center)
    return std::unexpected(std::move(center.error()));
  auto window = window_seconds_arg(arguments);
  if (!window)
    return std::unexpected(std::move(window.error()));
  auto event_filter = query::event_name_filter_arg(arguments, "event_filter");
  if (!event_filter)
    return std::unexpected(std::move(event_filter.error()));
  auto limit = query::limit_arg(arguments, 100);
  if (!limit)
    return std::unexpected(std::move(limit.error()));
  auto connection = query::open_index(index, *context.config);
  if (!connection)
    return std::unexpected(std::move(connection.error()));

  // The window reaches this far to each side, so 60 around 12:00:00 covers 11:59:00 to 12:01:00,
  // twice the given seconds.
  const std::chrono::seconds half{*window};
  const auto start = *center - half;
  const auto filter = window_params(start, *center + half, *event_filter);
  auto found = query::find_events(*connection, "around.count", "around.fetch",
                                  filter, "ASC", *limit);
  if (!found)
    return std::unexpected(std::move(found.error()));

  // Taken before the events are moved out in the next statement.
  const auto returned = found->events.size();
  // The center is echoed as the caller wrote it, not as the parsed time. Reading it by key relies
  // on the required-argument check above having passed.
  Value answer{{"events", std::move(found->events)},
               {"center_timestamp", arguments["center_timestamp"]},
               {"window_seconds", *window},
               {"total_matches", found->total},
               {"returned", returned},
               {"limit", *limit}};
  // Receives the computed start of the window, so the note concerns the same range that was
  // searched.
  if (auto noted = query::thinned_note(*connection, start, answer); !noted)
    return std::unexpected(std::move(noted.error()));
  return answer;
}

// The handler owns its index context, so it stays usable after this function returns.
tool_table::ToolHandler make_handler(indexer::IndexContext index) {
  return [index = std::move(index)](const tool_table::ToolContext &context,
                                    const Value &arguments) {
    return events_around(index, context, arguments);
  };
}

} // namespace qel_techlog_server::tools::events_around
