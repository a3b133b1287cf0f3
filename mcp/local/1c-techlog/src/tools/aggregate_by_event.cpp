/*
 * Answers one tool call with a single grouped query over the events of a period. Arguments are
 * checked before the index is opened, so a bad one is refused without touching the database. The
 * rows then become JSON entries in query order, their counts are summed, and the thinning note is
 * applied to the finished answer. The handler made here keeps its own index context for later
 * calls.
 */
#include "tools/aggregate_by_event.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "tools/query_args.hpp"
#include "tools/query_index.hpp"
#include "tools/query_thinned.hpp"

namespace qel_techlog_server::tools::aggregate_by_event {
namespace {

using query::DbError;
using query::Result;
using tool_table::RpcError;
using tool_table::Value;

// The period is half-open: an event exactly at `to` is left out, so adjacent periods do not count
// it twice. `entry` reads these columns by position, so a change of their order must be made there
// too.
constexpr std::string_view select_head =
    "SELECT event_name, COUNT(*) AS cnt, AVG(duration_us) AS avg_us, "
    "MAX(duration_us) AS max_us, "
    "quantile_cont(duration_us, 0.95) AS p95_us FROM techlog_events WHERE "
    "datetime >= ? AND datetime < ? ";
// The name breaks ties between equal counts, which keeps the order of the answer stable from call
// to call.
constexpr std::string_view select_tail =
    " GROUP BY event_name ORDER BY cnt DESC, event_name ASC";

DbError cell_error(std::uint64_t col, std::uint64_t row) {
  return DbError{fmt::format("column {} of row {} cannot be read", col, row)};
}

// Null reads as 0; a value that is not finite is written as null.
std::expected<Value, DbError> floating(Result &result, std::uint64_t col,
                                       std::uint64_t row) {
  // The number is fetched as text and parsed here, so the parse decides what counts as readable.
  const auto text = result.text(col, row);
  if (!text)
    return Value(0.0);
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be consumed: "12.5" passes, while "12.5x" stops at the x and is reported
  // as a cell error.
  if (ec != std::errc{} || end != text->data() + text->size())
    return std::unexpected(cell_error(col, row));
  // JSON has no notation for infinity or NaN, hence the null.
  return std::isfinite(value) ? Value(value) : Value(nullptr);
}

// One unreadable cell fails the row, and with it the whole call, instead of leaving a gap in the
// answer. A negative count is written as 0, because the field is unsigned.
std::expected<Value, DbError> entry(Result &result, std::uint64_t row) {
  auto name = result.text(0, row);
  if (!name)
    return std::unexpected(cell_error(0, row));
  const auto count = result.int64(1, row);
  if (!count)
    return std::unexpected(cell_error(1, row));
  auto avg = floating(result, 2, row);
  if (!avg)
    return std::unexpected(avg.error());
  const auto max = result.uint64(3, row);
  if (!max)
    return std::unexpected(cell_error(3, row));
  auto p95 = floating(result, 4, row);
  if (!p95)
    return std::unexpected(p95.error());
  return Value{{"event_type", std::move(*name)},
               {"count", *count < 0 ? 0 : static_cast<std::uint64_t>(*count)},
               {"avg_us", std::move(*avg)},
               {"max_us", *max},
               {"p95_us", std::move(*p95)}};
}

} // namespace

tool_table::ToolResult
aggregate_by_event(const indexer::IndexContext &index,
                   const tool_table::ToolContext &context,
                   const Value &arguments) {
  if (context.config == nullptr)
    return std::unexpected(query::not_initialized());
  auto from = query::required_timestamp_arg(arguments, "from",
                                            index.utc_offset_at);
  if (!from)
    return std::unexpected(std::move(from.error()));
  auto to = query::required_timestamp_arg(arguments, "to",
                                          index.utc_offset_at);
  if (!to)
    return std::unexpected(std::move(to.error()));
  // Equal bounds are refused as well, since a half-open period from a moment to itself holds
  // nothing.
  if (*from >= *to)
    return std::unexpected(query::to_not_after_from());
  // Any other type than a text means no prefix, as does an empty text.
  const auto prefix = query::optional_text_arg(arguments, "process_filter");
  auto connection = query::open_index(index, *context.config);
  if (!connection)
    return std::unexpected(std::move(connection.error()));

  std::vector<query::Param> params = {query::sql_timestamp(*from),
                                      query::sql_timestamp(*to)};
  // Not escaped: a % or _ in the prefix keeps its LIKE meaning.
  if (prefix)
    params.emplace_back(*prefix + "%");
  // The third placeholder appears exactly when a third parameter was added above; the two
  // conditions must stay the same or the binding no longer fits. A prefix "abc" is bound as
  // "abc%".
  const auto sql =
      fmt::format("{}{}{}", select_head, prefix ? "AND process_dir LIKE ?" : "",
                  select_tail);
  auto result = query::run_query(*connection, "aggregate", sql, params);
  if (!result)
    return std::unexpected(std::move(result.error()));

  Value aggregates = Value::array();
  std::uint64_t total = 0;
  for (std::uint64_t row = 0; row < result->row_count(); ++row) {
    auto item = entry(*result, row);
    if (!item)
      return std::unexpected(query::query_error("aggregate.row", item.error()));
    // The total is taken from the written entries, so it matches the sum of the counts shown: 3
    // and 2 give 5.
    total += (*item)["count"].get<std::uint64_t>();
    aggregates.push_back(std::move(*item));
  }
  Value answer{{"aggregates", std::move(aggregates)},
               {"from", arguments["from"]},
               {"to", arguments["to"]},
               {"total_events", total}};
  if (auto noted = query::thinned_note(*connection, *from, answer); !noted)
    return std::unexpected(std::move(noted.error()));
  return answer;
}

tool_table::ToolHandler make_handler(indexer::IndexContext index) {
  return [index = std::move(index)](const tool_table::ToolContext &context,
                                    const Value &arguments) {
    return aggregate_by_event(index, context, arguments);
  };
}

} // namespace qel_techlog_server::tools::aggregate_by_event
