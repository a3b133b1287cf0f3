// The `aggregate_by_operation` tool: the server calls of the working
// processes in a window of at most an hour, grouped into 1C operations per
// infobase.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "grouping/operations.hpp"
#include "indexer/context.hpp"
#include "indexer/duckdb/result.hpp"
#include "tool_table.hpp"
#include "tools/aggregate_by_operation_flow.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {

// Receives the summary line of a successful call, without its line feed.
using SummarySink = std::function<void(std::string_view)>;

tool_table::ToolResult aggregate_by_operation(const indexer::IndexContext& index, const SummarySink& summary,
                                              const tool_table::ToolContext& context,
                                              const tool_table::Value& arguments);

// The summary goes to standard error.
tool_table::ToolHandler make_handler(indexer::IndexContext index);

// The elements of a non-empty `infobases` array as an ordered set.
std::expected<InfobaseSet, RpcError> parse_infobases(const tool_table::Value& elements);

// The working-process directories with a record in the read range, by
// name, each with its rows of the kinds the grouping reads (the main read
// reserves for them instead of growing its list row by row) and their row
// ids, by which a big one is read in pieces.
std::expected<std::vector<DirectoryRows>, RpcError> process_dirs(indexer::duckdb::Connection& connection,
                                                                 const FlowWindow& window);

// Column 0 of every row as the directory's name, column 1 as its row count,
// columns 2 and 3 as its first and last row id.
std::expected<std::vector<DirectoryRows>, indexer::duckdb::DbError> collect_rows(indexer::duckdb::Result& result);

std::string summary_line(std::int64_t from_us, std::int64_t to_us, const FlowCounters& counters,
                         const GroupingResult& merged, std::chrono::milliseconds elapsed);

}  // namespace qel_techlog_server::tools::aggregate_by_operation
