// The window's activity payloads of one tool call, so that the page knows
// the service's request is running and how long it may wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_base/uuid.hpp"

namespace qel_desktop::bridge::activity {

using Json = qel_base::json::Value;

struct ActivityPayloads {
  Json before;                   // {mcp_id, tool_name, trace_id}
  Json after;                    // the same again
  std::optional<Json> deadline;  // {timeout_ms, trace_id}, only with a time limit
};

ActivityPayloads activity_payloads(const qel_base::Uuid& trace_id, std::string_view tool_name, std::string_view mcp_id,
                                   std::optional<std::uint64_t> timeout_ms);

}  // namespace qel_desktop::bridge::activity
