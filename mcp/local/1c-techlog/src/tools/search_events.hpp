// The `search_events` tool: every filter optional, combined with AND,
// newest events first, with the number of all matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "indexer/context.hpp"
#include "tool_table.hpp"
#include "tools/query_args.hpp"
#include "tools/query_index.hpp"

namespace qel_techlog_server::tools::search_events {

struct SearchRequest {
  std::optional<query::QueryTime> from;
  std::optional<query::QueryTime> to;
  std::optional<std::string> event_type;
  std::optional<std::string> session_id;
  std::optional<std::string> process_name;
  std::optional<std::uint64_t> duration_us_min;
  std::optional<std::uint64_t> duration_us_max;
  std::uint64_t limit = 100;
};

std::expected<SearchRequest, tool_table::RpcError>
read_request(const tool_table::Value &arguments, const query::OffsetAt &zone);
// With `id_columns` the session is matched on its stored column; `dirs`,
// when given, are the only process directories that match.
query::Filter build_filter(const SearchRequest &request, bool id_columns,
                           const std::optional<std::vector<std::string>> &dirs);

tool_table::ToolResult search_events(const indexer::IndexContext &index,
                                     const tool_table::ToolContext &context,
                                     const tool_table::Value &arguments);

tool_table::ToolHandler make_handler(indexer::IndexContext index);

} // namespace qel_techlog_server::tools::search_events
