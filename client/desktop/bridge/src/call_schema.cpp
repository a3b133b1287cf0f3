#include "qel_desktop/bridge/call_schema.hpp"

namespace qel_desktop::bridge::call_schema {

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<Json> input_schema(ToolRunState& state, const ToolCallRequest& request,
                                          const ProfilePair& profile) {
  if (request.mcp_id.find('@') != std::string::npos) co_return Json();
  std::optional<std::string> infobase;
  if (is_infobase_bound(request.mcp_id)) {
    if (auto bound = state.tables->session_infobase(request.session_id)) infobase = std::move(bound->id);
  }
  // The settings of an infobase's server change only in its turn, as the run changes them.
  std::optional<PairLocks::Held> turn;
  if (infobase) {
    PairLocks::Key key{request.mcp_id, *infobase};
    turn.emplace(co_await state.locks.acquire(std::move(key)));
  }
  const LocalMcpLauncher chosen = infobase ? state.launcher.with_scope(*infobase) : state.launcher;
  if (infobase) {
    state.settings.remember(chosen, request.mcp_id, *infobase,
                            launch_settings::mcp_launch_config(profile.tenant_id, profile.extra, *infobase));
  }
  if (!profile.committed && !chosen.registry->lookup_server(chosen.cache_key(request.mcp_id))) co_return Json();
  auto adapter = co_await chosen.get_or_spawn(request.mcp_id, profile.extra);
  if (!adapter) co_return Json();
  const auto validator = co_await (*adapter)->input_validator(request.tool_name);
  co_return validator ? validator->schema() : Json();
}
#pragma GCC diagnostic pop

}  // namespace qel_desktop::bridge::call_schema
