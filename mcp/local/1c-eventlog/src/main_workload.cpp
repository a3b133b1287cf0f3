#include "main_workload.hpp"

#include <cstdlib>

namespace qel_eventlog_server::main {

bool is_background_value(std::optional<std::string_view> value) { return value == "background"; }

bool is_background() {
  // A function-local static: concurrent first callers wait for the one read.
  static const bool background = [] {
    const char* value = std::getenv("QEL_MCP_WORKLOAD");
    return is_background_value(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
  }();
  return background;
}

}  // namespace qel_eventlog_server::main
