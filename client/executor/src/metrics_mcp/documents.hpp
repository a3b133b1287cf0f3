// The tool documents built into the program, read into tool descriptors on
// every request; a document that does not read is a defect of the build.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_core/mcp_host/tool_descriptor.hpp"
#include "qel_exec_core/tool_invoke.hpp"

namespace qel_executor::metrics_mcp {

using EmbeddedDocuments = std::vector<std::pair<std::string_view, std::string_view>>;

// The documents' tools in the order of `names` (each "<name>.schema.json").
std::vector<qel_exec_core::mcp_host::ToolDescriptor> read_documents(const EmbeddedDocuments& documents,
                                                                    std::initializer_list<std::string_view> names,
                                                                    std::string_view server_id);

// What the adapters answer from a tool list.
std::optional<nlohmann::json> output_schema_in(const std::vector<qel_exec_core::mcp_host::ToolDescriptor>& tools,
                                               std::string_view tool);
std::optional<qel_exec_core::tool_invoke::DestructiveInfo> confirmation_in(
    const std::vector<qel_exec_core::mcp_host::ToolDescriptor>& tools, std::string_view tool);

const EmbeddedDocuments& embedded_tool_documents();

}  // namespace qel_executor::metrics_mcp
