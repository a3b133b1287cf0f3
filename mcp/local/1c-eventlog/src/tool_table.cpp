/*
 * Binds tool names to their handler functions and loads the schema documents that describe them.
 * load_tool_list parses each file with parse_document, then has check_match compare the documents
 * with the given table in both directions. The first problem found ends the load with its text,
 * and no partial list is returned.
 */
#include "tool_table.hpp"

#include <algorithm>

#include "tools/audit_query.hpp"
#include "tools/read_eventlog.hpp"
#include "tools/search_by_object.hpp"
#include "tools/search_events.hpp"
#include "tools/timeline.hpp"
#include "tools/user_activity.hpp"

namespace qel_eventlog_server::tool_table {
namespace {

std::expected<qel_base::json::Value, std::string> parse_document(std::string_view file_name, std::string_view text) {
  auto value = qel_base::json::parse(text);
  if (!value) {
    return std::unexpected("tool schema " + std::string(file_name) + " is not valid JSON: " + value.error().text());
  }
  const auto name = value->is_object() ? value->find("name") : value->end();
  // The order of the tests matters: `name` may be dereferenced only after the end check, and a
  // non-object yields end() from the line above.
  if (!value->is_object() || name == value->end() || !name->is_string()) {
    return std::unexpected("tool schema " + std::string(file_name) + " missing required field name (string)");
  }
  return std::move(*value);
}

std::expected<void, std::string> check_match(const ToolTable& table, const std::vector<qel_base::json::Value>& list) {
  for (const auto& document : list) {
    // The name is known to be there and to be a string, as parse_document lets nothing else
    // through.
    const auto& name = document.at("name").get_ref<const std::string&>();
    if (!table.contains(name)) {
      return std::unexpected("tool schema declares name='" + name + "' but no handler is registered");
    }
  }
  // The reverse direction: a handler such as timeline without a document would be callable through
  // tools/call yet absent from tools/list.
  for (const auto& [name, handler] : table) {
    const bool documented = std::ranges::any_of(list, [&](const auto& document) { return document.at("name") == name; });
    if (!documented) return std::unexpected("handler '" + name + "' is registered but has no tool schema");
  }
  return {};
}

}  // namespace

ToolTable build_tool_table() {
  ToolTable table;
  // Each name must equal the `name` of a schema exactly, prefix included, or load_tool_list fails.
  table.emplace("test.read_eventlog", tools::read_eventlog::read_eventlog);
  table.emplace("search_events", tools::search_events::search_events);
  table.emplace("search_by_object", tools::search_by_object::search_by_object);
  table.emplace("audit_query", tools::audit_query::audit_query);
  table.emplace("user_activity", tools::user_activity::user_activity);
  table.emplace("timeline", tools::timeline::timeline);
  return table;
}

std::expected<std::vector<qel_base::json::Value>, std::string> load_tool_list(const ToolTable& table,
                                                                              const SchemaFiles& files) {
  std::vector<qel_base::json::Value> list;
  for (const auto& [file_name, text] : files) {
    auto document = parse_document(file_name, text);
    if (!document) return std::unexpected(std::move(document.error()));
    // Documents keep the order of `files`, which tools/list then shows.
    list.push_back(std::move(*document));
  }
  if (auto matched = check_match(table, list); !matched) return std::unexpected(std::move(matched.error()));
  return list;
}

}  // namespace qel_eventlog_server::tool_table
