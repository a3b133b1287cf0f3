// A local MCP server's answers to `initialize` and `tools/list`, one line
// each, as the host reads them: the JSON-RPC answer, its result, the tool
// entries and their input schemas compiled for the argument check. Never a
// crash or an exception; the result is the answer's own unless it carries an
// error, which is then carried as the server gave it; every tool entry is kept whole with its name, description and
// schema as it gave them; a line read, written out and read again gives the
// same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_core/mcp_host/messages.hpp"
#include "qel_exec_core/mcp_host/tool_descriptor.hpp"
#include "qel_exec_core/tool_args.hpp"

namespace host = qel_exec_core::mcp_host;
using nlohmann::json;

namespace {

// The answer written as a line again; members that read as absent are left out.
std::string written(const host::JsonRpcResponse& response) {
  json line = json::object();
  if (response.jsonrpc) line["jsonrpc"] = *response.jsonrpc;
  if (response.id) line["id"] = *response.id;
  if (response.result) line["result"] = *response.result;
  if (response.method) line["method"] = *response.method;
  if (response.error) {
    line["error"] = {{"code", response.error->code}, {"message", response.error->message}};
    if (response.error->data) line["error"]["data"] = *response.error->data;
  }
  return line.dump();
}

void expect_entry(const json& entry, const host::ToolDescriptor& tool) {
  if (tool.raw != entry) __builtin_trap();
  const bool object = entry.is_object();
  const auto name = object ? entry.find("name") : entry.end();
  if (tool.name != (object && name != entry.end() && name->is_string() ? name->get<std::string>() : std::string()))
    __builtin_trap();
  const auto description = object ? entry.find("description") : entry.end();
  if (tool.description.has_value() != (object && description != entry.end() && description->is_string()))
    __builtin_trap();
  const auto schema = object ? entry.find("inputSchema") : entry.end();
  if (tool.input_schema != (object && schema != entry.end() ? *schema : json{{"type", "object"}})) __builtin_trap();
}

void check_tools(const json& result) {
  if (!result.is_object()) return;
  const auto tools = result.find("tools");
  if (tools == result.end() || !tools->is_array()) return;
  std::vector<host::ToolDescriptor> descriptors;
  for (const json& entry : *tools) {
    descriptors.push_back(host::parse_tool_entry(entry));
    expect_entry(entry, descriptors.back());
  }
  (void)qel_exec_core::tool_args::compile_tool_schemas("fuzz", descriptors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto response = host::parse_response_line(line);
  if (!response) return 0;
  const auto again = host::parse_response_line(written(*response));
  if (!again || *again != *response) __builtin_trap();
  (void)host::id_kind(*response);
  const host::JsonRpcResponse kept = *response;
  auto result = host::response_into_result(std::move(*response));
  if (kept.error) {
    const auto* carried = result ? nullptr : result.error().json_rpc_error();
    if (carried == nullptr || carried->code != kept.error->code || carried->message != kept.error->message ||
        carried->data != kept.error->data) {
      __builtin_trap();
    }
    return 0;
  }
  if (kept.result.has_value() != result.has_value()) __builtin_trap();
  if (!result) return 0;
  if (*result != *kept.result) __builtin_trap();
  (void)host::request_label("tools/call", *result);
  check_tools(*result);
  return 0;
}
