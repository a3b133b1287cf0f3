/*
 * Parses the embedded schema documents into tool descriptors and answers lookups on the resulting
 * list. Reading stops the process on a broken document, while the lookups answer an unknown tool
 * with an empty optional.
 */
#include "metrics_mcp/documents.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

#include "qel_base/json.hpp"

namespace qel_executor::metrics_mcp {
namespace {

// Aborts instead of returning an error, so callers need no failure path; noreturn lets the code
// after a failed check rely on that check.
[[noreturn]] void defect(const std::string& text) {
  std::cerr << text << "\n";
  std::abort();
}

}  // namespace

std::vector<qel_exec_core::mcp_host::ToolDescriptor> read_documents(const EmbeddedDocuments& documents,
                                                                    std::initializer_list<std::string_view> names,
                                                                    std::string_view server_id) {
  std::vector<qel_exec_core::mcp_host::ToolDescriptor> tools;
  for (const auto name : names) {
    const std::string file = std::string(name) + ".schema.json";
    // Stays empty when no document has the file name; the parse below then fails and ends in the
    // same defect as broken JSON.
    std::string_view text;
    for (const auto& [embedded, content] : documents) {
      if (embedded == file) text = content;
    }
    auto parsed = qel_base::json::parse(text);
    if (!parsed || !parsed->is_object()) defect("схема инструмента " + std::string(server_id) + " — не JSON");
    const auto member = parsed->find("name");
    if (member == parsed->end() || !member->is_string()) defect("в схеме инструмента нет поля name");
    auto tool = qel_exec_core::mcp_host::parse_tool_entry(*parsed);
    // Marks a missing inputSchema as JSON null, whatever parse_tool_entry put there.
    if (!parsed->contains("inputSchema")) tool.input_schema = nullptr;
    tools.push_back(std::move(tool));
  }
  return tools;
}

std::optional<nlohmann::json> output_schema_in(const std::vector<qel_exec_core::mcp_host::ToolDescriptor>& tools,
                                               std::string_view tool) {
  for (const auto& entry : tools) {
    if (entry.name != tool) continue;
    const auto schema = entry.raw.find("outputSchema");
    // An empty result means either that the tool has no output schema or, below, that no such tool
    // is listed.
    if (schema == entry.raw.end()) return std::nullopt;
    return *schema;
  }
  return std::nullopt;
}

std::optional<qel_exec_core::tool_invoke::DestructiveInfo> confirmation_in(
    const std::vector<qel_exec_core::mcp_host::ToolDescriptor>& tools, std::string_view tool) {
  // The map is rebuilt from the list on each call, and the entry is returned as a copy because the
  // map dies here.
  const auto map = qel_exec_core::tool_invoke::destructive_info(tools);
  const auto it = map.find(std::string(tool));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace qel_executor::metrics_mcp
