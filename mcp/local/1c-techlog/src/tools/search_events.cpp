/*
 * Turns the tool's arguments into a checked request, the request into a parameterised WHERE
 * clause, and the matching rows into a JSON answer. A process name is first resolved to a list of
 * directories by a query of its own, and that list then feeds the main filter. Both queries take
 * their time bounds from the same helper, so the list always fits the window it is used with.
 * Values reach the SQL as bound parameters, which makes the order in which conditions and
 * parameters are appended significant.
 */
#include "tools/search_events.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tools/query_event.hpp"
#include "tools/query_thinned.hpp"

namespace qel_techlog_server::tools::search_events {
namespace {

using tool_table::RpcError;
using tool_table::Value;

// There are three outcomes: no value for an absent or null argument, a number, or an error. The
// caller must test the outer result before it reads the inner optional.
std::expected<std::optional<std::uint64_t>, RpcError>
duration_arg(const Value &arguments, std::string_view name) {
  const auto *value = query::find_arg(arguments, name);
  if (value == nullptr || value->is_null())
    return std::nullopt;
  if (auto bound = query::non_negative_integer(*value))
    return bound;
  return std::unexpected(jsonrpc::invalid_args(fmt::format(
      "Аргумент `{}` должен быть неотрицательным целым или null.", name)));
}

} // namespace

std::expected<SearchRequest, RpcError>
read_request(const Value &arguments, const query::OffsetAt &zone) {
  // Arguments are read in a fixed order and the first bad one ends the reading, so a request with
  // several faults reports just one. The checks that compare two arguments come last, when both
  // are known to be valid.
  SearchRequest request;
  auto from = query::optional_timestamp_arg(arguments, "from", zone);
  if (!from)
    return std::unexpected(std::move(from.error()));
  auto to = query::optional_timestamp_arg(arguments, "to", zone);
  if (!to)
    return std::unexpected(std::move(to.error()));
  auto event_type = query::event_name_filter_arg(arguments, "event_type");
  if (!event_type)
    return std::unexpected(std::move(event_type.error()));
  auto min = duration_arg(arguments, "duration_us_min");
  if (!min)
    return std::unexpected(std::move(min.error()));
  auto max = duration_arg(arguments, "duration_us_max");
  if (!max)
    return std::unexpected(std::move(max.error()));
  auto limit = query::limit_arg(arguments, 100);
  if (!limit)
    return std::unexpected(std::move(limit.error()));

  request.from = *from;
  request.to = *to;
  request.event_type = std::move(*event_type);
  request.session_id = query::optional_text_arg(arguments, "session_id");
  request.process_name = query::optional_text_arg(arguments, "process_name");
  request.duration_us_min = *min;
  request.duration_us_max = *max;
  request.limit = *limit;
  // The window excludes its end, so equal bounds could match nothing and are refused. The duration
  // bounds below are both inclusive, so equal values are allowed there: 500 and 500 select events
  // of exactly 500 microseconds.
  if (request.from && request.to && *request.from >= *request.to)
    return std::unexpected(query::to_not_after_from());
  if (request.duration_us_min && request.duration_us_max &&
      *request.duration_us_min > *request.duration_us_max) {
    return std::unexpected(jsonrpc::invalid_args(
        "`duration_us_min` не может быть больше `duration_us_max`."));
  }
  return request;
}

namespace {

// The request's time window as conditions on datetime, with their values.
void add_window(const SearchRequest &request,
                std::vector<std::string> &conditions,
                std::vector<query::Param> &params) {
  // The start is included and the end is not, so two windows that meet at 14:00 do not both return
  // an event stamped 14:00. Each condition is added together with its value, because placeholders
  // are bound by position.
  if (request.from) {
    conditions.emplace_back("datetime >= ?");
    params.emplace_back(query::sql_timestamp(*request.from));
  }
  if (request.to) {
    conditions.emplace_back("datetime < ?");
    params.emplace_back(query::sql_timestamp(*request.to));
  }
}

// The process directories whose names begin with the request's process
// name (a LIKE prefix: its % and _ keep their meaning) among those with rows
// in the request's time window; none when the request names no process or
// every such directory matches.
std::expected<std::optional<std::vector<std::string>>, RpcError>
process_dirs(query::Connection &connection, const SearchRequest &request) {
  if (!request.process_name)
    return std::nullopt;
  // The pattern is tested on the distinct directories, not row by row: a
  // bound LIKE pattern is matched on every row, while a list of names is
  // matched inside the scan. The window's bounds let the scan skip the row
  // groups outside it.
  std::vector<query::Param> params = {*request.process_name + "%"};
  std::vector<std::string> bounds;
  add_window(request, bounds, params);
  auto result = query::run_query(
      connection, "count_matches",
      fmt::format("SELECT dir, (dir LIKE ?)::BIGINT FROM (SELECT "
                  "unnest(list(DISTINCT process_dir)) AS dir FROM "
                  "techlog_events {}{})",
                  bounds.empty() ? "" : "WHERE ", fmt::join(bounds, " AND ")),
      params);
  if (!result)
    return std::unexpected(std::move(result.error()));
  std::vector<std::string> matching;
  for (std::uint64_t row = 0; row < result->row_count(); ++row) {
    // A row without a directory text is not collected but still counts as a row, so it keeps the
    // comparison below from concluding that everything matched.
    auto dir = result->text(0, row);
    if (dir && result->int64(1, row).value_or(0) == 1)
      matching.push_back(std::move(*dir));
  }
  // With three directories in the window, three matches give none, two give a list of two, and no
  // match gives an empty list, which build_filter turns into a condition that is false. If the
  // window holds no rows at all, 0 equals 0 and none is returned; the window's own conditions then
  // match nothing anyway.
  if (matching.size() == result->row_count())
    return std::nullopt; // every directory matches
  return matching;
}

} // namespace

query::Filter build_filter(const SearchRequest &request, bool id_columns,
                           const std::optional<std::vector<std::string>> &dirs) {
  std::vector<std::string> conditions;
  query::Filter filter;
  // Appends a condition and its single parameter as a pair. Code that bypasses this helper has to
  // keep the number and order of placeholders and parameters equal itself.
  const auto add = [&](std::string condition, query::Param param) {
    conditions.push_back(std::move(condition));
    filter.params.push_back(std::move(param));
  };
  add_window(request, conditions, filter.params);
  if (request.event_type)
    add("event_name = ?", *request.event_type);
  // Without the stored column the session is taken from the JSON properties of each row; the bound
  // value is the same in both forms.
  if (request.session_id)
    add(id_columns ? "session_id = ?"
                   : "json_extract_string(props, '$.SessionID') = ?",
        *request.session_id);
  // An empty list means that no directory matched, unlike an absent list, which means no
  // restriction. It needs its own condition because `IN ()` with nothing inside is not valid SQL.
  if (dirs && dirs->empty())
    conditions.emplace_back("false");
  if (dirs && dirs->size() == 1)
    add("process_dir = ?", dirs->front());
  // One placeholder is written per directory, so three names give `process_dir IN (?, ?, ?)`, and
  // the names are then appended in the same order.
  if (dirs && dirs->size() > 1) {
    conditions.push_back(fmt::format(
        "process_dir IN ({})",
        fmt::join(std::vector<std::string_view>(dirs->size(), "?"), ", ")));
    filter.params.insert(filter.params.end(), dirs->begin(), dirs->end());
  }
  if (request.duration_us_min)
    add("duration_us >= ?", *request.duration_us_min);
  if (request.duration_us_max)
    add("duration_us <= ?", *request.duration_us_max);
  if (!conditions.empty())
    filter.clause = fmt::format("WHERE {}", fmt::join(conditions, " AND "));
  filter.few = request.session_id.has_value();
  return filter;
}

tool_table::ToolResult search_events(const indexer::IndexContext &index,
                                     const tool_table::ToolContext &context,
                                     const Value &arguments) {
  if (context.config == nullptr)
    return std::unexpected(query::not_initialized());
  // Arguments are checked before the index is opened, so a bad request is answered without
  // touching it.
  auto request = read_request(arguments, index.utc_offset_at);
  if (!request)
    return std::unexpected(std::move(request.error()));
  auto connection = query::open_index(index, *context.config);
  if (!connection)
    return std::unexpected(std::move(connection.error()));

  auto id_columns = query::has_id_columns(*connection, "count_matches.query");
  if (!id_columns)
    return std::unexpected(std::move(id_columns.error()));
  // This must run before the filter is built and with the same request, since its result holds
  // only for that request's time window.
  auto dirs = process_dirs(*connection, *request);
  if (!dirs)
    return std::unexpected(std::move(dirs.error()));
  const auto filter = build_filter(*request, *id_columns, *dirs);
  auto found = query::find_events(*connection, "count_matches", "fetch_events", filter,
                                   "DESC", request->limit);
  if (!found)
    return std::unexpected(std::move(found.error()));

  // The size is taken now because the next statement moves the events away. It counts the events
  // in this answer, while `total_matches` comes from the search as a separate number.
  const auto returned = found->events.size();
  Value answer{{"events", std::move(found->events)},
               {"total_matches", found->total},
               {"returned", returned},
               {"limit", request->limit}};
  // The note is written straight into `answer`. If looking it up fails, the whole call fails and
  // the events already found are dropped.
  if (auto noted = query::thinned_note(*connection, request->from, answer);
      !noted) {
    return std::unexpected(std::move(noted.error()));
  }
  return answer;
}

tool_table::ToolHandler make_handler(indexer::IndexContext index) {
  // The handler owns its index context, so it may outlive the scope that made it; each call works
  // on that same stored context.
  return [index = std::move(index)](const tool_table::ToolContext &context,
                                    const Value &arguments) {
    return search_events(index, context, arguments);
  };
}

} // namespace qel_techlog_server::tools::search_events
