/*
 * Groups the events of a window of at most one hour into operations and answers with their
 * statistics. The request is checked first; then the index is opened, its memory is capped, the
 * process directories with events in the window are listed, and their events are grouped into one
 * merged result. Statistics and the summary line are both drawn from that result, so they must be
 * made before it is emptied. The summary goes to a sink chosen by the caller, which for the
 * registered handler is stderr.
 */
#include "tools/aggregate_by_operation.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "grouping/rules.hpp"
#include "tools/aggregate_by_operation_answer.hpp"
#include "tools/aggregate_by_operation_parallel.hpp"
#include "tools/aggregate_by_operation_time.hpp"
#include "tools/query_args.hpp"
#include "tools/query_index.hpp"
#include "tools/query_thinned.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

using indexer::duckdb::Connection;
using indexer::duckdb::DbError;
using tool_table::Value;

constexpr std::chrono::seconds window_limit{3600};
constexpr std::string_view process_list_stage = "operations.processes";

RpcError bad_infobases() {
  return jsonrpc::invalid_args("Аргумент `infobases` — непустой массив непустых строк или null.");
}

// Three outcomes: an absent or null argument gives an empty optional, meaning no filter; a valid
// array gives a set; anything else gives an error. An empty array is an error and not a filter
// that matches nothing.
std::expected<std::optional<InfobaseSet>, RpcError> read_infobases(const Value& arguments) {
  const auto* value = query::find_arg(arguments, "infobases");
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_array() || value->empty()) return std::unexpected(bad_infobases());
  auto names = parse_infobases(*value);
  if (!names) return std::unexpected(std::move(names.error()));
  // The inner set is moved out so that it converts into the optional of the return type.
  return std::move(*names);
}

struct Request {
  query::QueryTime from;
  query::QueryTime to;
  std::optional<InfobaseSet> infobases;
};

// The arguments in their order; the first bad one is the reply.
std::expected<Request, RpcError> read_request(const Value& arguments, const query::OffsetAt& zone) {
  auto from = query::required_timestamp_arg(arguments, "from", zone);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = query::required_timestamp_arg(arguments, "to", zone);
  if (!to) return std::unexpected(std::move(to.error()));
  if (*to <= *from) return std::unexpected(query::to_not_after_from());
  // The limit itself is allowed: 10:00 to 11:00 passes, 10:00 to 11:00:01 does not. The order
  // check above has already ruled out a negative difference, which would slip under the limit.
  if (*to - *from > window_limit) return std::unexpected(jsonrpc::invalid_args("Окно `from`..`to` — не больше часа."));
  auto infobases = read_infobases(arguments);
  if (!infobases) return std::unexpected(std::move(infobases.error()));
  return Request{*from, *to, std::move(*infobases)};
}

// The rows are streamed and never held by DuckDB, but the table blocks it
// caches while scanning stay until its limit: with the call's own limit they
// add up to the index's size over the directories of a busy hour.
std::expected<void, RpcError> limit_cache(Connection& connection) {
  // In DuckDB this setting stays in force after the statement, so it also covers the process list
  // and the grouping that run later on this connection. It therefore has to be set before them.
  if (auto set = connection.query("SET memory_limit = '64MB'"); !set)
    return std::unexpected(query::query_error(process_list_stage, set.error()));
  return {};
}

// Every read stays within [from − the lookback limit, to); a window at the
// edge of the calendar cannot be written as a query time.
bool readable(const FlowWindow& window) {
  // An empty string from the formatter marks a time that cannot be written. Testing the two
  // outermost times is enough, as the other reads lie between them.
  return !format_epoch_us(window.from_us - lookback_limit_us, query_time_pattern).empty() &&
         !format_epoch_us(window.to_us, query_time_pattern).empty();
}

void write_stderr(std::string_view line) {
  // The newline is joined to the line first so that both go out in one write, not in two that
  // other output could come between.
  std::string text(line);
  text.push_back('\n');
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

// Lists the directories of the configured process that have any event in the window, each with the
// count and the rowid range of the event kinds named in the query. The kinds are a filter on the
// aggregates and not on the rows: a directory with 10 events, 4 of them of these kinds, gets a
// count of 4, and one with none still appears, with 0.
std::expected<std::vector<DirectoryRows>, RpcError> process_dirs(Connection& connection, const FlowWindow& window) {
  const auto failed = [](const DbError& error) { return std::unexpected(query::query_error(process_list_stage, error)); };
  auto statement = connection.prepare(
      "SELECT process_dir, count(*) FILTER (WHERE kinds), min(rowid) FILTER (WHERE kinds), max(rowid) FILTER (WHERE "
      "kinds) FROM (SELECT process_dir, rowid, event_name IN ('CALL', 'Context', 'SDBL', 'DBMSSQL', 'DBPOSTGRS', "
      "'TLOCK') AS kinds FROM techlog_events WHERE datetime >= ? AND datetime < ? AND split_part(process_dir, '_', 1) "
      "= ?) GROUP BY process_dir");
  if (!statement) return failed(statement.error());
  // The order follows the placeholders of the query. The lower bound is `read_from_us`, earlier
  // than the requested start by the read margin, so a directory active only in that margin is
  // listed too.
  const std::string values[] = {format_epoch_us(window.read_from_us, query_time_pattern),
                                format_epoch_us(window.to_us, query_time_pattern),
                                grouping::rules().infobase.process};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // Parameters are numbered from 1, hence `i + 1`.
    if (auto bound = statement->bind(i + 1, std::string_view(values[i])); !bound) return failed(bound.error());
  }
  auto result = statement->execute();
  if (!result) return failed(result.error());
  auto dirs = collect_rows(*result);
  if (!dirs) return failed(dirs.error());
  // GROUP BY promises no order; sorting by name gives the grouping the same sequence on every
  // call.
  std::ranges::sort(*dirs, {}, &DirectoryRows::name);
  return std::move(*dirs);
}

std::expected<InfobaseSet, RpcError> parse_infobases(const Value& elements) {
  InfobaseSet names;
  for (const auto& element : elements) {
    // The type test must precede the string access. One bad element rejects the whole list, so a
    // partly valid filter is never applied.
    if (!element.is_string() || element.get_ref<const std::string&>().empty()) return std::unexpected(bad_infobases());
    names.insert(element.get<std::string>());
  }
  return names;
}

// Reads by position: name, count, first rowid, last rowid. An unreadable name or count is an
// error, whereas missing rowids are a normal case.
std::expected<std::vector<DirectoryRows>, DbError> collect_rows(indexer::duckdb::Result& result) {
  std::vector<DirectoryRows> out;
  for (std::uint64_t row = 0; row < result.row_count(); ++row) {
    auto text = result.text(0, row);
    if (!text) return std::unexpected(DbError{fmt::format("column 0 of row {} is not a text", row)});
    const auto rows = result.int64(1, row);
    if (!rows) return std::unexpected(DbError{fmt::format("column 1 of row {} is not a count", row)});
    // The count is signed in the result and unsigned in the struct; raising negatives to 0 keeps
    // the cast from turning -1 into a huge number.
    DirectoryRows dir{std::move(*text), static_cast<std::uint64_t>(std::max<std::int64_t>(*rows, 0))};
    // Null when the directory has no rows of the read kinds.
    const auto first = result.int64(2, row);
    const auto last = result.int64(3, row);
    // The two are set together or not at all, so a half-filled range cannot arise; otherwise the
    // struct's defaults stay.
    if (first && last) {
      dir.first_rowid = *first;
      dir.last_rowid = *last;
    }
    out.push_back(std::move(dir));
  }
  return out;
}

// The event and capped-call figures come from the flow counters, the rest from the merged result;
// `operations` is the number of runs in it.
std::string summary_line(std::int64_t from_us, std::int64_t to_us, const FlowCounters& counters,
                         const GroupingResult& merged, std::chrono::milliseconds elapsed) {
  return fmt::format(
      "qel-mcp-1c-techlog: aggregate_by_operation from={} to={} events={} capped_long_calls={} operations={} calls={} "
      "open_spans={} cut_spans={} stray_closes={} loose_events={} clamped={} elapsed_ms={}",
      summary_time(from_us), summary_time(to_us), counters.events, counters.capped_long_calls, merged.runs.size(),
      merged.calls, merged.open_spans, merged.cut_spans, merged.stray_closes, merged.loose_events, merged.clamped,
      elapsed.count());
}

tool_table::ToolResult aggregate_by_operation(const indexer::IndexContext& index, const SummarySink& summary,
                                              const tool_table::ToolContext& context, const Value& arguments) {
  if (context.config == nullptr) return std::unexpected(query::not_initialized());
  // The clock is steady, so a change of the system time cannot distort the elapsed figure. It
  // starts before the arguments are read and thus includes opening the index.
  const auto started = index.clock->steady_now();
  auto request = read_request(arguments, index.utc_offset_at);
  if (!request) return std::unexpected(std::move(request.error()));
  auto connection = query::open_index(index, *context.config);
  if (!connection) return std::unexpected(std::move(connection.error()));

  const auto from_us = request->from.time_since_epoch().count();
  // The fields are the requested start, the requested end and the point where reading begins.
  // Reading starts early by the margin, while the requested start stays known separately.
  const FlowWindow window{from_us, request->to.time_since_epoch().count(), from_us - read_margin_us};
  // This must come before `process_dirs`, which binds the formatted times without testing them for
  // being empty.
  if (!readable(window)) {
    return std::unexpected(jsonrpc::invalid_args("Окно `from`..`to` выходит за пределы дат техжурнала."));
  }
  if (auto limited = limit_cache(*connection); !limited) return std::unexpected(std::move(limited.error()));
  auto dirs = process_dirs(*connection, window);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  // A null pointer stands for no filter. Otherwise it aims into `request`, which lives until the
  // end of the call.
  const InfobaseSet* infobases = request->infobases ? &*request->infobases : nullptr;
  GroupingResult merged;
  FlowCounters counters;
  if (auto grouped = group_directories(*connection, *dirs, window, infobases, merged, counters); !grouped)
    return std::unexpected(std::move(grouped.error()));
  // The summary line below reads its figures from `merged`, so it has to be built before `merged`
  // is reset.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(index.clock->steady_now() - started);
  // Measured once every directory is grouped; written only when the call succeeds.
  const auto line = summary_line(window.from_us, window.to_us, counters, merged, elapsed);

  auto stats = build_stats(arguments, merged, counters.events, counters.capped_long_calls);
  merged = {};  // the answer holds its own copies; the runs need not outlive it
  auto answer = serialize_output(std::move(stats));
  // The thinning note is asked for from where reading began, not from the requested start, because
  // thinned events inside the margin bear on the grouping as well.
  const auto lower = request->from - std::chrono::microseconds{read_margin_us};
  if (auto noted = query::thinned_note(*connection, lower, answer); !noted) return std::unexpected(std::move(noted.error()));
  // The sink may be empty, and calling an empty std::function would throw. Since this is the last
  // step, a call that failed earlier leaves no summary.
  if (summary) summary(line);
  return answer;
}

tool_table::ToolHandler make_handler(indexer::IndexContext index) {
  // The handler owns its index context by move, so it can be kept and called after `make_handler`
  // has returned.
  return [index = std::move(index)](const tool_table::ToolContext& context, const Value& arguments) {
    return aggregate_by_operation(index, write_stderr, context, arguments);
  };
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
