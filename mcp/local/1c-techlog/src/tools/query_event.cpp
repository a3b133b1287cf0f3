#include "tools/query_event.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "grouping/naming.hpp"

namespace qel_techlog_server::tools::query {
namespace {

Value text_or_null(const std::optional<std::string> &text) {
  return text ? Value(*text) : Value(nullptr);
}

std::expected<std::string, DbError>
required_text(Result &result, std::uint64_t col, std::uint64_t row) {
  auto text = result.text(col, row);
  if (!text)
    return std::unexpected(
        DbError{fmt::format("column {} of row {} is not a text", col, row)});
  return std::move(*text);
}

} // namespace

const std::string_view EVENT_COLUMNS =
    "strftime(datetime, '%Y-%m-%dT%H:%M:%S.%f') AS dt, duration_us, "
    "event_name, level, process_dir, log_file, "
    "json_extract_string(props, '$.Sql') AS sql, json_extract_string(props, "
    "'$.Descr') AS descr, "
    "json_extract_string(props, '$.Stack') AS stack, "
    "json_extract_string(props, '$.Context') AS context, "
    "json_extract_string(props, '$.Func') AS func, "
    "coalesce(json_extract_string(props, '$.UserName'), "
    "json_extract_string(props, '$.Usr')) AS user_name, "
    "coalesce(nullif(json_extract_string(props, '$.ClientComputerName'), ''), "
    "nullif(json_extract_string(props, '$.\"t:computerName\"'), '')) AS "
    "client_computer_name, "
    "json_extract_string(props, '$.ConnectString') AS connect_string, "
    "json_extract_string(props, '$.SessionID') AS sessionid, "
    "json_extract_string(props, '$.\"t:connectID\"') AS connectid, "
    "json_extract_string(props, '$.\"t:applicationName\"') AS "
    "application_name, "
    "json_extract_string(props, '$.\"p:processName\"') AS process_name";

Value TechlogEventView::to_json() const {
  return Value{
      {"datetime", datetime},
      {"duration_us", duration_us},
      {"event_name", event_name},
      {"level", level},
      {"process_dir", process_dir},
      {"log_file", log_file},
      {"sql", text_or_null(sql)},
      {"descr", text_or_null(descr)},
      {"stack", text_or_null(stack)},
      {"context", text_or_null(context)},
      {"func", text_or_null(func)},
      {"user_name", text_or_null(user_name)},
      {"client_computer_name", text_or_null(client_computer_name)},
      {"connect_string", text_or_null(connect_string)},
      {"sessionid", text_or_null(sessionid)},
      {"connectid", text_or_null(connectid)},
      {"application_name", text_or_null(application_name)},
      {"infobase", text_or_null(infobase)},
  };
}

std::expected<TechlogEventView, DbError> event_to_json(Result &result,
                                                       std::uint64_t row) {
  TechlogEventView view;
  std::array<std::string *, 5> fixed = {&view.datetime, &view.event_name,
                                        &view.level, &view.process_dir,
                                        &view.log_file};
  constexpr std::array<std::uint64_t, 5> fixed_columns = {0, 2, 3, 4, 5};
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    auto text = required_text(result, fixed_columns[i], row);
    if (!text)
      return std::unexpected(text.error());
    *fixed[i] = std::move(*text);
  }
  const auto duration = result.uint64(1, row);
  if (!duration)
    return std::unexpected(DbError{
        fmt::format("column 1 of row {} is not an unsigned integer", row)});
  view.duration_us = *duration;

  std::array<std::optional<std::string> *, 11> optional = {
      &view.sql,
      &view.descr,
      &view.stack,
      &view.context,
      &view.func,
      &view.user_name,
      &view.client_computer_name,
      &view.connect_string,
      &view.sessionid,
      &view.connectid,
      &view.application_name};
  for (std::size_t i = 0; i < optional.size(); ++i)
    *optional[i] = result.text(6 + i, row);

  const auto process_name = result.text(17, row);
  const std::string_view dir = view.process_dir;
  const auto infobase = grouping::naming::call_infobase(
      grouping::naming::process_kind(dir),
      process_name ? std::optional<std::string_view>(*process_name)
                   : std::nullopt);
  if (infobase)
    view.infobase = std::string(*infobase);
  return view;
}

namespace {

// The rows the limit keeps, by their row ids, and the span of their times.
struct KeptRows {
  std::vector<std::int64_t> ids;
  std::int64_t first_us = 0;
  std::int64_t last_us = 0;
  std::optional<std::uint64_t> total; // when counted with the keys
  // Every match is kept: the rows are read by the filter and the span alone,
  // and `ids` stays empty.
  bool every = false;
};

// Only the sort keys of the matching rows are ordered; the row id breaks
// ties, so the same index always gives the same rows in the same order.
// Few matches are gathered once and counted beside the keys, in one pass
// over the filter's columns instead of two. `bound`, when set, is one more
// condition on datetime.
std::string keys_query(const Filter &filter, std::string_view direction,
                       std::uint64_t limit, std::string_view bound = {}) {
  if (!filter.few) {
    const std::string_view joint =
        bound.empty() ? "" : (filter.clause.empty() ? "WHERE " : " AND ");
    return fmt::format("SELECT rowid, datetime FROM techlog_events {}{}{} "
                       "ORDER BY datetime {}, rowid {} LIMIT {}",
                       filter.clause, joint, bound, direction, direction,
                       limit);
  }
  return fmt::format(
      "WITH matched AS MATERIALIZED (SELECT rowid AS id, datetime FROM "
      "techlog_events {}) SELECT id, datetime, (SELECT count(*) FROM matched) "
      "FROM matched ORDER BY datetime {}, id {} LIMIT {}",
      filter.clause, direction, direction, limit);
}

std::expected<KeptRows, RpcError>
kept_rows(Connection &connection, std::string_view stage, const Filter &filter,
          std::string_view direction, std::uint64_t limit,
          std::string_view bound = {}) {
  auto result = run_query(connection, stage,
                          keys_query(filter, direction, limit, bound),
                          filter.params);
  if (!result)
    return std::unexpected(std::move(result.error()));
  KeptRows kept;
  if (filter.few) {
    kept.total = 0;
    if (result->row_count() > 0) {
      const auto total = result->int64(2, 0);
      if (!total)
        return std::unexpected(
            query_error(fmt::format("{}.query", stage),
                        DbError{"the count of the matches gave no value"}));
      kept.total = *total < 0 ? 0 : static_cast<std::uint64_t>(*total);
    }
  }
  kept.ids.reserve(result->row_count());
  for (std::uint64_t row = 0; row < result->row_count(); ++row) {
    const auto id = result->int64(0, row);
    const auto at = result->timestamp(1, row);
    if (!id || !at)
      return std::unexpected(query_error(
          fmt::format("{}.query", stage),
          DbError{fmt::format("row {} has no row id or time", row)}));
    kept.ids.push_back(*id);
    kept.first_us = row == 0 ? at->micros : std::min(kept.first_us, at->micros);
    kept.last_us = std::max(kept.last_us, at->micros);
  }
  return kept;
}

// How many rows match and the times of the oldest and newest of them.
struct MatchSpan {
  std::uint64_t total = 0;
  std::int64_t oldest_us = 0;
  std::int64_t newest_us = 0;
};

std::expected<MatchSpan, RpcError> match_span(Connection &connection,
                                              std::string_view stage,
                                              const Filter &filter) {
  auto result = run_query(
      connection, stage,
      "SELECT count(*), epoch_us(min(datetime)), epoch_us(max(datetime)) "
      "FROM techlog_events " +
          filter.clause,
      filter.params);
  if (!result)
    return std::unexpected(std::move(result.error()));
  const auto count =
      result->row_count() == 0 ? std::nullopt : result->int64(0, 0);
  if (!count)
    return std::unexpected(
        query_error(fmt::format("{}.query", stage),
                    DbError{"the count query gave no value"}));
  MatchSpan span;
  span.total = *count < 0 ? 0 : static_cast<std::uint64_t>(*count);
  if (span.total == 0)
    return span;
  const auto oldest = result->int64(1, 0);
  const auto newest = result->int64(2, 0);
  if (!oldest || !newest)
    return std::unexpected(
        query_error(fmt::format("{}.query", stage),
                    DbError{"the matches gave no time span"}));
  span.oldest_us = *oldest;
  span.newest_us = *newest;
  return span;
}

// The limit's rows of a filter: one pass counts the matches and finds their
// span. When the limit holds them all, they are read by the span without a
// sort of their keys; otherwise the keys are sorted only in a window at the
// span's kept end, which the zone maps of datetime narrow the scan to. The
// window would hold sixteen limits' worth of rows if the matches were spread
// evenly (a window narrower than a row group costs no less); while it holds
// fewer than the limit it grows eightfold, and a window that reaches the
// span's far end is the whole span. Every row outside a window that holds
// the limit sorts after the window's rows, so the kept rows are those of
// the whole span.
std::expected<KeptRows, RpcError>
kept_rows_in_span(Connection &connection, std::string_view count_stage,
                  std::string_view fetch_stage, const Filter &filter,
                  std::string_view direction, std::uint64_t limit) {
  auto span = match_span(connection, count_stage, filter);
  if (!span)
    return std::unexpected(std::move(span.error()));
  if (span->total == 0)
    return KeptRows{.total = 0};
  if (span->total <= limit)
    return KeptRows{.first_us = span->oldest_us,
                    .last_us = span->newest_us,
                    .total = span->total,
                    .every = true};
  const auto length = static_cast<long double>(span->newest_us) -
                      static_cast<long double>(span->oldest_us);
  long double width = length * 16 * static_cast<long double>(limit) /
                      static_cast<long double>(span->total);
  for (;; width *= 8) {
    std::string bound;
    if (width < length) {
      const auto step = static_cast<std::int64_t>(width) + 1;
      bound = direction == "DESC"
                  ? fmt::format("datetime >= make_timestamp({})",
                                span->newest_us - step)
                  : fmt::format("datetime <= make_timestamp({})",
                                span->oldest_us + step);
    }
    auto kept =
        kept_rows(connection, fetch_stage, filter, direction, limit, bound);
    if (!kept)
      return kept;
    if (bound.empty() || kept->ids.size() >= limit) {
      kept->total = span->total;
      return kept;
    }
  }
}

} // namespace

std::expected<EventMatches, RpcError>
find_events(Connection &connection, std::string_view count_stage,
            std::string_view fetch_stage, const Filter &filter,
            std::string_view direction, std::uint64_t limit) {
  // Without a filter the count is the table's own and the sort of the keys
  // narrows itself; a filter is counted once for both.
  auto kept = filter.few || filter.clause.empty()
                  ? kept_rows(connection, fetch_stage, filter, direction, limit)
                  : kept_rows_in_span(connection, count_stage, fetch_stage,
                                      filter, direction, limit);
  if (!kept)
    return std::unexpected(std::move(kept.error()));
  EventMatches matches{Value::array(), kept->ids.size()};
  // A list the limit did not cut holds every match.
  if (kept->total) {
    matches.total = *kept->total;
  } else if (kept->ids.size() >= limit) {
    auto total = count_events(connection, count_stage, filter);
    if (!total)
      return std::unexpected(std::move(total.error()));
    matches.total = *total;
  }
  if (kept->ids.empty() && !kept->every)
    return matches;
  // DuckDB narrows a scan by the filter and the time span, not by a list of
  // row ids: both come first, so that only the matching rows of the span are
  // read whole. The ids and times are the index's own, never text from the
  // call.
  const auto ids = kept->every ? std::string()
                               : fmt::format(" AND rowid IN ({})",
                                             fmt::join(kept->ids, ", "));
  auto result = run_query(
      connection, fmt::format("{}.rows", fetch_stage),
      fmt::format("SELECT {} FROM techlog_events {} {} datetime BETWEEN "
                  "make_timestamp({}) AND make_timestamp({}){} "
                  "ORDER BY datetime {}, rowid {}",
                  EVENT_COLUMNS, filter.clause,
                  filter.clause.empty() ? "WHERE" : "AND", kept->first_us,
                  kept->last_us, ids, direction, direction),
      filter.params);
  if (!result)
    return std::unexpected(std::move(result.error()));
  for (std::uint64_t row = 0; row < result->row_count(); ++row) {
    auto view = event_to_json(*result, row);
    if (!view)
      return std::unexpected(
          query_error(fmt::format("{}.row", fetch_stage), view.error()));
    matches.events.push_back(view->to_json());
  }
  return matches;
}

} // namespace qel_techlog_server::tools::query
