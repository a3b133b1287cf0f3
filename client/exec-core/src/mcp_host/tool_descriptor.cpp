/*
 * Turns one tool entry into a descriptor without failing: a missing or mistyped name or
 * description keeps its default, and the raw entry is kept beside them.
 */
#include "qel_exec_core/mcp_host/tool_descriptor.hpp"

namespace qel_exec_core::mcp_host {

ToolDescriptor parse_tool_entry(const nlohmann::json& entry) {
  ToolDescriptor tool{{}, std::nullopt, nlohmann::json{{"type", "object"}}, entry};
  if (!entry.is_object()) return tool;
  if (const auto name = entry.find("name"); name != entry.end() && name->is_string()) tool.name = *name;
  if (const auto text = entry.find("description"); text != entry.end() && text->is_string()) {
    tool.description = text->get<std::string>();
  }
  // Taken whatever its JSON type, so an explicit null replaces the default object schema too.
  if (const auto schema = entry.find("inputSchema"); schema != entry.end()) tool.input_schema = *schema;
  return tool;
}

}  // namespace qel_exec_core::mcp_host
