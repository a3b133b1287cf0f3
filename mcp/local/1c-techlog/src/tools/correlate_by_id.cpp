/*
 * Answers a correlation call by checking the arguments, opening the index and running one filtered
 * search in ascending order. The filter is built as a list of conditions and a parallel list of
 * bound values, so the two must grow in the same order. Arguments are checked before the index is
 * opened, and the first failing step ends the call with its error.
 */
#include "tools/correlate_by_id.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tools/query_args.hpp"
#include "tools/query_event.hpp"
#include "tools/query_thinned.hpp"

namespace qel_techlog_server::tools::correlate_by_id {
namespace {

using tool_table::RpcError;
using tool_table::Value;

// Fixed columns and paths, never text from the call; a file without the id
// columns is matched on its property texts.
std::string_view id_condition(std::string_view kind, bool id_columns) {
  // The kind has passed the choice check by now, so whatever is not sessionid means connectid. The
  // quotes in the JSON path are needed because the property name contains a colon.
  if (id_columns)
    return kind == "sessionid" ? "session_id = ?" : "connect_id = ?";
  return kind == "sessionid"
             ? "json_extract_string(props, '$.SessionID') = ?"
             : "json_extract_string(props, '$.\"t:connectID\"') = ?";
}

} // namespace

tool_table::ToolResult correlate_by_id(const indexer::IndexContext &index,
                                       const tool_table::ToolContext &context,
                                       const Value &arguments) {
  if (context.config == nullptr)
    return std::unexpected(query::not_initialized());
  auto kind =
      query::required_choice_arg(arguments, "id_kind", ALLOWED_ID_KINDS);
  if (!kind)
    return std::unexpected(std::move(kind.error()));
  const auto *id_value = query::find_arg(arguments, "id_value");
  // A missing, non-text and empty id share one refusal.
  if (id_value == nullptr || !id_value->is_string() ||
      id_value->get_ref<const std::string &>().empty()) {
    return std::unexpected(jsonrpc::invalid_args(
        "Аргумент `id_value` обязателен (непустая string)."));
  }
  // Refers into the arguments, which outlive this call, so the filter and the answer can both take
  // the id from it.
  const auto &id = id_value->get_ref<const std::string &>();
  auto from = query::optional_timestamp_arg(arguments, "from",
                                            index.utc_offset_at);
  if (!from)
    return std::unexpected(std::move(from.error()));
  auto to = query::optional_timestamp_arg(arguments, "to",
                                          index.utc_offset_at);
  if (!to)
    return std::unexpected(std::move(to.error()));
  // The lower bound is included and the upper one is not, so equal bounds would select nothing and
  // are refused. The check applies only when both are given.
  if (*from && *to && **from >= **to)
    return std::unexpected(query::to_not_after_from());
  auto limit = query::limit_arg(arguments, 500);
  if (!limit)
    return std::unexpected(std::move(limit.error()));
  auto connection = query::open_index(index, *context.config);
  if (!connection)
    return std::unexpected(std::move(connection.error()));

  // Asked of the opened file, since the condition text depends on which columns it has.
  auto id_columns = query::has_id_columns(*connection, "correlate.count.query");
  if (!id_columns)
    return std::unexpected(std::move(id_columns.error()));
  // The id condition comes first and its value is the first parameter; the time bounds follow,
  // each pushing its condition and value together to keep the placeholders aligned.
  std::vector<std::string_view> conditions = {id_condition(*kind, *id_columns)};
  query::Filter filter{{}, {id}, true};
  if (*from) {
    conditions.push_back("datetime >= ?");
    filter.params.emplace_back(query::sql_timestamp(**from));
  }
  if (*to) {
    conditions.push_back("datetime < ?");
    filter.params.emplace_back(query::sql_timestamp(**to));
  }
  filter.clause = fmt::format("WHERE {}", fmt::join(conditions, " AND "));

  auto found = query::find_events(*connection, "correlate.count", "correlate.fetch", filter,
                                   "ASC", *limit);
  if (!found)
    return std::unexpected(std::move(found.error()));

  // Counted before the events are moved into the answer. It can be below total_matches, which
  // comes from the search separately.
  const auto returned = found->events.size();
  Value answer{{"events", std::move(found->events)},
               {"total_matches", found->total},
               {"returned", returned},
               {"limit", *limit},
               {"id_kind", *kind},
               {"id_value", id}};
  // Works on the finished answer and gets the lower bound as an optional, empty when the caller
  // gave none. Its failure fails the whole call.
  if (auto noted = query::thinned_note(*connection, *from, answer); !noted)
    return std::unexpected(std::move(noted.error()));
  return answer;
}

tool_table::ToolHandler make_handler(indexer::IndexContext index) {
  return [index = std::move(index)](const tool_table::ToolContext &context,
                                    const Value &arguments) {
    return correlate_by_id(index, context, arguments);
  };
}

} // namespace qel_techlog_server::tools::correlate_by_id
