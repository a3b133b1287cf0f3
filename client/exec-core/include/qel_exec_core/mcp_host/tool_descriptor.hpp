// One entry of a local MCP server's tool list as the host keeps it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qel_exec_core::mcp_host {

struct ToolDescriptor {
  std::string name;                        // empty when the entry has no text name
  std::optional<std::string> description;  // absent unless the entry's is text
  nlohmann::json input_schema;             // {"type":"object"} when the entry has none
  nlohmann::json raw;                      // the whole entry as received
  friend bool operator==(const ToolDescriptor&, const ToolDescriptor&) = default;
};

// Never fails: an entry that is not a non-empty object gives an empty name.
ToolDescriptor parse_tool_entry(const nlohmann::json& entry);

}  // namespace qel_exec_core::mcp_host
