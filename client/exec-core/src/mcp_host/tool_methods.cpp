/*
 * Sends the tool requests through `detail::request`, which all three methods share; only the
 * listing checks the shape of its answer, while the calls hand theirs on as received.
 */
#include "mcp_host/host_parts.hpp"

namespace qel_exec_core::mcp_host {

using nlohmann::json;

boost::asio::awaitable<std::expected<std::vector<ToolDescriptor>, McpError>> McpHost::list_tools() const {
  const detail::HostParts parts = *parts_;
  auto result = co_await detail::request(parts, "tools/list", json::object());
  if (!result) co_return std::unexpected(result.error());
  const auto tools = result->is_object() ? result->find("tools") : result->end();
  // An empty array is a valid answer and gives an empty list; a result that is no object, or has
  // no array under "tools", is an error.
  if (!result->is_object() || tools == result->end() || !tools->is_array()) {
    co_return std::unexpected(McpError::invalid_response("tools/list: missing 'tools' array"));
  }
  std::vector<ToolDescriptor> descriptors;
  descriptors.reserve(tools->size());
  for (const json& entry : *tools) descriptors.push_back(parse_tool_entry(entry));
  co_return descriptors;
}

// Not a coroutine itself: `parts_` is read when this is called, not when the result is awaited.
boost::asio::awaitable<std::expected<json, McpError>> McpHost::call_tool(std::string name, json arguments) const {
  return detail::request(*parts_, "tools/call", json{{"name", std::move(name)}, {"arguments", std::move(arguments)}});
}

boost::asio::awaitable<std::expected<json, McpError>> McpHost::call_tool_with_meta(std::string name, json arguments,
                                                                                    json meta) const {
  return detail::request(*parts_, "tools/call",
                         json{{"name", std::move(name)}, {"arguments", std::move(arguments)}, {"_meta", std::move(meta)}});
}

}  // namespace qel_exec_core::mcp_host
