// The texts a server wrote, before the host hands them on or logs them.
#include "mcp_host/host_parts.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"

namespace qel_exec_core::mcp_host::detail {

namespace {

using nlohmann::json;

void mask_strings(json& value, const TextMask& mask) {
  if (value.is_string()) {
    value = mask(value.get_ref<const std::string&>());
    return;
  }
  if (value.is_structured()) {
    for (json& item : value) mask_strings(item, mask);
  }
}

}  // namespace

std::string own_text(const TextMask& mask, std::string_view text) { return mask ? mask(text) : std::string(text); }

std::string log_text(const TextMask& mask, std::string_view text) {
  return anonymizer::adapter_log_mask::mask_line(own_text(mask, text));
}

// The whole answer, a success as much as a failure: servers quote what they
// were handed in any of its texts, the structured ones too, and what a
// success holds is stored, logged and answered as readily.
std::expected<json, McpError> masked_reply(std::expected<json, McpError> reply, const TextMask& mask) {
  if (!mask) return reply;
  if (reply) {
    mask_strings(*reply, mask);
    return reply;
  }
  const McpError::JsonRpcError* rpc = reply.error().json_rpc_error();
  if (rpc == nullptr) return reply;
  std::optional<json> data = rpc->data;
  if (data) mask_strings(*data, mask);
  return std::unexpected(McpError::json_rpc(rpc->code, mask(rpc->message), std::move(data)));
}

}  // namespace qel_exec_core::mcp_host::detail
