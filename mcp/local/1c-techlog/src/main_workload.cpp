/*
 * Turns the environment setting into a workload class, with the rule kept apart from the reading
 * so that it works on any given value.
 */
#include "main_workload.hpp"

#include <cstdlib>

#include "qel_base/unicode.hpp"

namespace qel_techlog_server::main {

Workload workload_from_value(std::optional<std::string_view> value) {
  if (value && qel_base::unicode::is_valid_utf8(*value) && *value == "background") return Workload::Background;
  return Workload::Conversation;
}

Workload read_workload() {
  // getenv gives null for an absent variable, and a string_view must not be built from null.
  const char* value = std::getenv("QEL_MCP_WORKLOAD");
  return workload_from_value(value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::string_view workload_name(Workload workload) {
  return workload == Workload::Background ? "Background" : "Conversation";
}

}  // namespace qel_techlog_server::main
