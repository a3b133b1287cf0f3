// The tools the server offers: name to handler, and the descriptors that
// tools/list shows, parsed from the schema documents.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonrpc.hpp"
#include "qel_base/json.hpp"

namespace qel_eventlog_server::tool_table {

using ToolResult = std::expected<qel_base::json::Value, jsonrpc::RpcError>;
// The eventlog path is absent before a successful initialize; the arguments
// are always an object.
using ToolHandler =
    std::function<ToolResult(const std::optional<std::string>& eventlog_path, const qel_base::json::Value& arguments)>;

// Ordered by name bytes; lookups take any string view.
using ToolTable = std::map<std::string, ToolHandler, std::less<>>;

using SchemaFiles = std::vector<std::pair<std::string_view, std::string_view>>;

// The six tools of the server.
ToolTable build_tool_table();

// Parses the documents in the order given and checks that documents and
// handlers match one to one. The error is the reason, ready for the
// "failed to load tool schemas: " line.
std::expected<std::vector<qel_base::json::Value>, std::string> load_tool_list(const ToolTable& table,
                                                                              const SchemaFiles& files);

}  // namespace qel_eventlog_server::tool_table
