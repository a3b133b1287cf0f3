#include "qel_desktop/bridge/call_schema.hpp"

#include "qel_exec_core/local_catalog.hpp"

namespace qel_desktop::bridge::call_schema {

bool knows_server(const ToolRunState& state, std::string_view mcp_id) {
  // "@" joins an id to its scope in the process cache: never an id of its own.
  if (mcp_id.find('@') != std::string_view::npos) return false;
  return qel_exec_core::local_catalog::find_catalog_entry(mcp_id).has_value() ||
         state.launcher.registry->lookup_server(mcp_id) != nullptr;
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::expected<Json, ToolRunError>> input_schema(ToolRunState& state,
                                                                       const ToolCallRequest& request,
                                                                       const ProfilePair& profile) {
  PublishedLauncher unused;
  auto opened = co_await open_server(state, request, profile, unused);
  if (!opened) co_return Json();
  const bool listed = co_await opened->adapter->lists(request.tool_name);
  if (!listed) co_return std::unexpected(ToolRunError{ToolRunError::UnknownTool{}});
  const auto validator = co_await opened->adapter->input_validator(request.tool_name);
  co_return validator ? validator->schema() : Json();
}
#pragma GCC diagnostic pop

}  // namespace qel_desktop::bridge::call_schema
