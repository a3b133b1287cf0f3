#include "qel_desktop/bridge/activity.hpp"

#include <string>

namespace qel_desktop::bridge::activity {

ActivityPayloads activity_payloads(const qel_base::Uuid& trace_id, std::string_view tool_name, std::string_view mcp_id,
                                   std::optional<std::uint64_t> timeout_ms) {
  const std::string trace = trace_id.to_string();
  Json pulse{{"trace_id", trace}, {"tool_name", tool_name}, {"mcp_id", mcp_id}};
  ActivityPayloads out{.before = pulse, .after = pulse, .deadline = std::nullopt};
  if (timeout_ms) out.deadline = Json{{"trace_id", trace}, {"timeout_ms", *timeout_ms}};
  return out;
}

}  // namespace qel_desktop::bridge::activity
