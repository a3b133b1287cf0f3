#include "qel_desktop/bridge/call_schema.hpp"

namespace qel_desktop::bridge::call_schema {

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<Json> input_schema(ToolRunState& state, const ToolCallRequest& request,
                                          const ProfilePair& profile) {
  PublishedLauncher unused;
  auto opened = co_await open_server(state, request, profile, unused);
  if (!opened) co_return Json();
  const auto validator = co_await opened->adapter->input_validator(request.tool_name);
  co_return validator ? validator->schema() : Json();
}
#pragma GCC diagnostic pop

}  // namespace qel_desktop::bridge::call_schema
