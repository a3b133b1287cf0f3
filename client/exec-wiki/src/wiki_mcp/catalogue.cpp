#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"

#include <iostream>
#include <string>
#include <utility>

#include "qel_base/json.hpp"

namespace qel_exec_wiki::wiki_mcp {

const std::vector<std::pair<std::string_view, std::string_view>>& embedded_tool_documents();

namespace {

[[noreturn]] void stop(const std::string& text) {
  std::cerr << text << "\n";
  std::abort();
}

std::string_view document_text(std::string_view tool) {
  const std::string file = std::string(tool) + ".schema.json";
  for (const auto& [name, text] : embedded_tool_documents()) {
    if (name == file) return text;
  }
  stop("в схеме инструмента нет поля name");
}

qel_exec_core::mcp_host::ToolDescriptor read_document(std::string_view text) {
  auto parsed = qel_base::json::parse(text);
  if (!parsed) stop("схема инструмента 1d-evid — не JSON: " + parsed.error().text());
  const auto name = parsed->find("name");
  if (!parsed->is_object() || name == parsed->end() || !name->is_string()) stop("в схеме инструмента нет поля name");
  qel_exec_core::mcp_host::ToolDescriptor tool;
  tool.name = name->get<std::string>();
  if (const auto description = parsed->find("description"); description != parsed->end() && description->is_string()) {
    tool.description = description->get<std::string>();
  }
  const auto input = parsed->find("inputSchema");
  tool.input_schema = input == parsed->end() ? nlohmann::json(nullptr) : *input;
  tool.raw = std::move(*parsed);
  return tool;
}

}  // namespace

const std::vector<qel_exec_core::mcp_host::ToolDescriptor>& tool_list() {
  static const auto tools = [] {
    std::vector<qel_exec_core::mcp_host::ToolDescriptor> out;
    out.reserve(kToolNames.size());
    for (const auto name : kToolNames) out.push_back(read_document(document_text(name)));
    return out;
  }();
  return tools;
}

const qel_exec_core::tool_invoke::DestructiveMap& destructive_map() {
  static const auto map = qel_exec_core::tool_invoke::destructive_info(tool_list());
  return map;
}

const qel_exec_core::tool_args::ToolSchemas& input_validators() {
  static const auto schemas = qel_exec_core::tool_args::compile_tool_schemas(kServerId, tool_list());
  return schemas;
}

std::optional<nlohmann::json> output_schema_of(std::string_view tool) {
  for (const auto& entry : tool_list()) {
    if (entry.name != tool) continue;
    if (!entry.raw.is_object()) return std::nullopt;
    const auto schema = entry.raw.find("outputSchema");
    if (schema == entry.raw.end()) return std::nullopt;
    return *schema;
  }
  return std::nullopt;
}

}  // namespace qel_exec_wiki::wiki_mcp
