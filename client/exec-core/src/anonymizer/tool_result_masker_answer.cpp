// From a tool's answer to the value sent back: only the structured part goes,
// and only through the masker.
#include <fmt/format.h>

#include "qel_exec_core/anonymizer/tool_result_masker.hpp"
#include "qel_exec_core/mcp_host/tool_answer.hpp"

namespace qel_exec_core::anonymizer::tool_result_masker {

// The one reader of a tool answer decides what its value is.
nlohmann::json value_to_mask(nlohmann::json answer) { return mcp_host::read_tool_answer(std::move(answer)).value; }

boost::asio::awaitable<std::expected<MaskedToolResult, std::string>> mask_answer(
    AnonymizerContext context, const MaskCallInfo& call, nlohmann::json answer,
    const std::optional<nlohmann::json>& schema) {
  if (!schema) {
    co_return std::unexpected(fmt::format("contour 2 mask impossible: mcp '{}' declares no outputSchema for tool '{}'",
                                          call.mcp_server_id, call.tool_name));
  }
  nlohmann::json value = value_to_mask(std::move(answer));
  std::expected<MaskedToolResult, AnonymizerError> masked =
      co_await mask_tool_result(context, call, std::move(value), *schema);
  if (!masked) co_return std::unexpected("contour 2 mask failed: " + to_string(masked.error()));
  co_return std::move(*masked);
}

}  // namespace qel_exec_core::anonymizer::tool_result_masker
