/*
 * Binds tool names to handlers, checks the embedded schema documents against them and serves
 * tools/list and tools/call. The table is built first, because loading the descriptors needs it to
 * compare names. After that a listing returns the loaded documents as they are, and a call looks
 * its handler up by name and wraps the result.
 */
#include "tool_table.hpp"

#include <set>

#include <fmt/format.h>

#include "qel_base/json.hpp"
#include "tools/aggregate_by_event.hpp"
#include "tools/aggregate_by_operation.hpp"
#include "tools/correlate_by_id.hpp"
#include "tools/events_around.hpp"
#include "tools/index_techlog.hpp"
#include "tools/read_techlog.hpp"
#include "tools/search_events.hpp"
#include "tools/suggest_logcfg.hpp"

namespace qel_techlog_server::tool_table {

ToolTable build_tool_table() {
  ToolTable table;
  // One registry of open files for the index job and the readers, so a
  // running job keeps the query tools out inside this process too.
  auto index_deps = tools::index_techlog::system_deps();
  table["aggregate_by_event"] = tools::aggregate_by_event::make_handler(index_deps.index);
  table["aggregate_by_operation"] = tools::aggregate_by_operation::make_handler(index_deps.index);
  table["correlate_by_id"] = tools::correlate_by_id::make_handler(index_deps.index);
  table["events_around"] = tools::events_around::make_handler(index_deps.index);
  table["search_events"] = tools::search_events::make_handler(index_deps.index);
  table["index_techlog"] = tools::index_techlog::make_handler(index_deps);
  // These two are bound as plain functions: they take no index dependencies, so no factory is
  // needed.
  table["test.read_techlog"] = tools::read_techlog::read_techlog;
  table["suggest_logcfg"] = tools::suggest_logcfg::suggest_logcfg;
  return table;
}

// Works in three passes: parse all documents, look for a handler for each name, then look for a
// document for each handler. A table of A and B with a document for A alone passes the second pass
// and fails the third on B.
std::expected<std::vector<Value>, std::string> load_descriptors(const ToolTable& table, const EmbeddedFiles& files) {
  std::vector<Value> documents;
  for (const auto& [file, text] : files) {
    auto parsed = qel_base::json::parse(text);
    if (!parsed) return std::unexpected(fmt::format("tool schema {} is not valid JSON: {}", file, parsed.error().text()));
    if (!parsed->is_object() || !parsed->contains("name") || !(*parsed)["name"].is_string()) {
      return std::unexpected(fmt::format("tool schema {} missing required field name (string)", file));
    }
    documents.push_back(std::move(*parsed));
  }
  std::set<std::string, std::less<>> described;
  for (const auto& document : documents) {
    // The reference points into `documents`, which no longer grows at this stage, so it stays
    // valid through the loop body.
    const auto& name = document["name"].get_ref<const std::string&>();
    if (!table.contains(name)) {
      return std::unexpected(fmt::format("tool schema declares name='{}' but no handler is registered", name));
    }
    described.insert(name);
  }
  for (const auto& [name, handler] : table) {
    if (!described.contains(name)) {
      return std::unexpected(fmt::format("handler '{}' is registered but has no tool schema", name));
    }
  }
  return documents;
}

Value tools_list(const std::vector<Value>& descriptors) {
  Value tools = Value::array();
  // Documents are copied, since the descriptors have to serve later listings too. The order is
  // that of the embedded files, not of the table.
  for (const auto& document : descriptors) tools.push_back(document);
  return Value{{"tools", std::move(tools)}};
}

ToolResult tools_call(const ToolTable& table, const ToolContext& context, const Value& params) {
  if (!params.is_object() || params.empty() || !params.contains("name") || !params["name"].is_string()) {
    return std::unexpected(jsonrpc::invalid_args("tools/call: 'name' обязателен (string)."));
  }
  const auto& name = params["name"].get_ref<const std::string&>();
  auto handler = table.find(name);
  if (handler == table.end()) {
    // The name is the caller's text: quoted back, it would come back masked or
    // not by whether it is a real value.
    return std::unexpected(jsonrpc::method_not_found("Такой инструмент не зарегистрирован в 1c-techlog MCP."));
  }
  // A call without `arguments` hands the handler an empty object, so handlers can look keys up
  // without testing the type first. An explicit null is not an object and is refused.
  Value arguments = Value::object();
  if (params.contains("arguments")) {
    if (!params["arguments"].is_object()) {
      return std::unexpected(jsonrpc::invalid_args("tools/call: 'arguments' должен быть object."));
    }
    arguments = params["arguments"];
  }
  auto result = handler->second(context, arguments);
  // A handler's error goes out unchanged; only a successful value is wrapped in
  // `structuredContent`.
  if (!result) return std::unexpected(std::move(result.error()));
  return Value{{"structuredContent", std::move(*result)}};
}

}  // namespace qel_techlog_server::tool_table
