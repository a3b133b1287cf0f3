// Per launched MCP server: the output schema of each of its tools, by which
// the tool's results are masked. A tool without a usable schema is absent,
// and its results are withheld.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_core/mcp_host/tool_descriptor.hpp"

namespace qel_exec_core::anonymizer {

// Tool name, exactly as the server sent it, to its non-empty object schema.
// Immutable once built.
using OutputSchemaCache = std::unordered_map<std::string, nlohmann::json>;

namespace schema_cache {

// The cache of a `tools/list` answer; fails with Schema when the answer has
// no "tools" array. Unusable entries cost one warning each.
std::expected<OutputSchemaCache, AnonymizerError> load(const nlohmann::json& answer, std::string_view server_id);

// The cache of the entries the host kept; empty when they cannot be loaded.
OutputSchemaCache store(const std::vector<mcp_host::ToolDescriptor>& tools, std::string_view server_id);

}  // namespace schema_cache
}  // namespace qel_exec_core::anonymizer
