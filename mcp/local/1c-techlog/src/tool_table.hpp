// The eight tools: their handlers, their descriptor documents, tools/list
// and tools/call.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonrpc.hpp"
#include "long_op/manager.hpp"
#include "server_config.hpp"

namespace qel_techlog_server::tool_table {

using jsonrpc::RpcError;
using jsonrpc::Value;

struct ToolContext {
  const server::ServerConfig* config = nullptr;  // none before initialize
  std::shared_ptr<long_op::manager::JobManager> jobs;
};

using ToolResult = std::expected<Value, RpcError>;
using ToolHandler = std::function<ToolResult(const ToolContext&, const Value& arguments)>;
// Ascending name order; registering a name again keeps the later handler.
using ToolTable = std::map<std::string, ToolHandler, std::less<>>;

using EmbeddedFiles = std::vector<std::pair<std::string_view, std::string_view>>;

ToolTable build_tool_table();

// Parses the documents and checks that documents and handlers match one to
// one; the error is the first mismatch's text.
std::expected<std::vector<Value>, std::string> load_descriptors(const ToolTable& table, const EmbeddedFiles& files);

Value tools_list(const std::vector<Value>& descriptors);
ToolResult tools_call(const ToolTable& table, const ToolContext& context, const Value& params);

}  // namespace qel_techlog_server::tool_table
