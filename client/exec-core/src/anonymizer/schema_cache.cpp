/*
 * Turns a server's list of tools into a map from tool name to output schema. An answer without a
 * `tools` array is an error, while a single unusable entry is logged and left out, so the rest
 * still load. Descriptors already held are wrapped as such an answer and take the same path.
 */
#include "qel_exec_core/anonymizer/schema_cache.hpp"

#include <qel_observability/log.hpp>

namespace qel_exec_core::anonymizer::schema_cache {

namespace {

constexpr std::string_view kTarget = "qel::anonymizer";

}  // namespace

std::expected<OutputSchemaCache, AnonymizerError> load(const nlohmann::json& answer, std::string_view server_id) {
  const auto tools = answer.is_object() ? answer.find("tools") : answer.end();
  // For an answer that is no object both iterators are the end, so the test stops before `tools`
  // is dereferenced.
  if (tools == answer.end() || !tools->is_array()) {
    return std::unexpected(
        AnonymizerError::schema("tools/list response for mcp '" + std::string(server_id) + "' has no 'tools' array"));
  }
  OutputSchemaCache cache;
  cache.reserve(tools->size());
  for (const nlohmann::json& entry : *tools) {
    const auto name = entry.is_object() ? entry.find("name") : entry.end();
    if (name == entry.end() || !name->is_string()) {
      qel_observability::warn(kTarget, "tools/list entry missing 'name' field — skipping", {{"mcp_id", server_id}});
      continue;
    }
    const std::string& tool = name->get_ref<const std::string&>();
    const auto schema = entry.find("outputSchema");
    if (schema == entry.end() || !schema->is_object() || schema->empty()) {
      qel_observability::warn(kTarget, "MCP tool has no outputSchema — server-side calls to it will be refused",
                              {{"mcp_id", server_id}, {"tool", tool}});
      continue;
    }
    // A repeated name keeps its last usable schema: a later entry without one is skipped above and
    // leaves the earlier in place.
    cache.insert_or_assign(tool, *schema);
  }
  return cache;
}

OutputSchemaCache store(const std::vector<mcp_host::ToolDescriptor>& tools, std::string_view server_id) {
  nlohmann::json entries = nlohmann::json::array();
  for (const mcp_host::ToolDescriptor& tool : tools) entries.push_back(tool.raw);
  auto loaded = load(nlohmann::json{{"tools", std::move(entries)}}, server_id);
  // The wrapper built here has a `tools` array, even for no tools, so the empty cache is only a
  // fallback.
  return loaded ? std::move(*loaded) : OutputSchemaCache{};
}

}  // namespace qel_exec_core::anonymizer::schema_cache
