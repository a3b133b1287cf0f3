#include "qel_exec_launcher/local_mcp_launcher/infobase_admin.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launcher {

namespace {

namespace asio = boost::asio;
using CallResult = std::expected<ToolCallResult, LaunchError>;

LaunchError tool_call_launch_error(const std::string& mcp_id, McpError error) {
  return LaunchError{LaunchError::Launch{mcp_id, std::move(error)}};
}

// A line over the host's limit while the call waited: the call ran and
// this may have been its answer, which a repeat would only give again.
bool answered_too_long(const McpError& error) {
  return error.kind() == McpError::Kind::LineTooLong && !error.never_sent();
}

// The failure of the tool call itself, marked when the server's answer it is.
LaunchError call_error(const std::string& mcp_id, McpError error) {
  const bool ran = error.kind() == McpError::Kind::JsonRpc || answered_too_long(error);
  return LaunchError{LaunchError::Launch{mcp_id, std::move(error), ran}};
}

// Arguments and meta as the caller gave them may carry a consent mark (the
// arguments' own "_meta" block too, which reaches the server unchecked);
// only the local confirmation gate may give one.
void drop_foreign_consent(const std::string& mcp_id, const std::string& tool, Json& arguments,
                          std::optional<Json>& meta) {
  using qel_exec_core::tool_invoke::drop_consent_mark;
  bool dropped = drop_consent_mark(arguments);
  if (arguments.is_object()) {
    if (const auto inner = arguments.find("_meta"); inner != arguments.end())
      dropped = drop_consent_mark(*inner) || dropped;
  }
  if (meta) dropped = drop_consent_mark(*meta) || dropped;
  if (dropped) {
    qel_observability::warn("qel::confirmation", "confirmation mark not given by the local gate dropped",
                            {{"mcp_id", mcp_id}, {"tool", tool}});
  }
}

// The arguments as sent: the checked ones with the gate's consent.
Json with_consent(Json arguments, const std::optional<LocalConsent>& consent) {
  if (consent && arguments.is_object()) arguments[qel_exec_core::tool_invoke::kConsentKey] = consent->mark();
  return arguments;
}

asio::awaitable<std::expected<Json, McpError>> send(McpAdapter& adapter, std::string tool, Json arguments,
                                                    std::optional<Json> meta) {
  if (meta) co_return co_await adapter.call_tool_with_meta(std::move(tool), std::move(arguments), *std::move(meta));
  co_return co_await adapter.call_tool(std::move(tool), std::move(arguments));
}

asio::awaitable<std::expected<void, LaunchError>> check(McpAdapter& adapter, std::string mcp_id, std::string tool,
                                                        Json arguments) {
  auto checked = co_await qel_exec_core::tool_args::guard_arguments(adapter, std::move(mcp_id), std::move(tool),
                                                                    std::move(arguments));
  if (!checked) co_return std::unexpected(LaunchError{LaunchError::InvalidArgs{std::move(checked.error())}});
  co_return std::expected<void, LaunchError>{};
}

// A call is sent again only when the first one cannot have run: nothing of
// it was written, or the tool changes nothing. A destructive tool never
// runs twice on one confirmation.
asio::awaitable<bool> may_repeat(McpAdapter& adapter, const McpError& error, std::string tool) {
  if (error.never_sent()) co_return true;
  const auto confirmation = co_await adapter.confirmation_for(std::move(tool));
  co_return !confirmation.has_value();
}

// The one repeat on a fresh process; whatever it gives is the answer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<CallResult> retry(const LocalMcpLauncher& launcher, ToolCall call) {
  AdapterResult fresh = co_await launcher.get_or_spawn(call.mcp_id, std::move(call.profile));
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  std::expected<void, LaunchError> checked = co_await check(**fresh, call.mcp_id, call.tool, call.arguments);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  Json sent = with_consent(std::move(call.arguments), call.consent);
  std::expected<Json, McpError> second = co_await send(**fresh, call.tool, std::move(sent), std::move(call.meta));
  if (!second) co_return std::unexpected(call_error(call.mcp_id, std::move(second.error())));
  std::optional<Json> schema = co_await (*fresh)->output_schema(call.tool);
  auto validator = co_await (*fresh)->input_validator(call.tool);
  co_return ToolCallResult{*std::move(second), std::move(schema), {}, std::move(validator)};
}
#pragma GCC diagnostic pop

}  // namespace

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<CallResult> LocalMcpLauncher::call_tool(ToolCall call) const {
  const std::string& mcp_id = call.mcp_id;
  const std::string& tool = call.tool;
  AdapterResult adapter = co_await get_or_spawn(mcp_id, call.profile);
  if (!adapter) co_return std::unexpected(std::move(adapter.error()));
  drop_foreign_consent(mcp_id, tool, call.arguments, call.meta);
  std::expected<void, LaunchError> checked = co_await check(**adapter, mcp_id, tool, call.arguments);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  if (mcp_id == "1c-rac" && tool == "infobase_info") {
    auto completed =
        infobase_admin::infobase_admin_for_call(*secret_store, call.arguments, call.profile, std::move(call.meta),
                                                call.admin_scope);
    if (!completed) co_return std::unexpected(std::move(completed.error()));
    call.meta = std::move(*completed);
  }
  std::vector<std::string> secrets;
  if (auto password = infobase_admin::admin_password(call.meta)) secrets.push_back(*std::move(password));

  Json sent = with_consent(call.arguments, call.consent);
  std::expected<Json, McpError> first = co_await send(**adapter, tool, std::move(sent), call.meta);
  if (first) {
    std::optional<Json> schema = co_await (*adapter)->output_schema(tool);
    auto validator = co_await (*adapter)->input_validator(tool);
    co_return ToolCallResult{*std::move(first), std::move(schema), std::move(secrets), std::move(validator)};
  }
  if (!first.error().is_transport_broken()) co_return std::unexpected(call_error(mcp_id, std::move(first.error())));
  if (answered_too_long(first.error())) {
    // What the server writes next can no longer be told apart from the
    // rest of that line: the next call gets a fresh process.
    qel_observability::warn("qel::mcp", "local MCP wrote a line over the limit; process replaced, call not repeated",
                            {{"mcp_id", mcp_id}, {"tool", tool}});
    registry->remove_server(cache_key(mcp_id));
    adapter->reset();
    co_return std::unexpected(call_error(mcp_id, std::move(first.error())));
  }

  qel_observability::warn(
      "qel::mcp", "local MCP transport broken (likely reused after WS reconnect); respawning and retrying once",
      {{"mcp_id", mcp_id}, {"tool", tool}, {"error", qel_exec_core::mcp_host::to_string(first.error())}});
  registry->remove_server(cache_key(mcp_id));
  const bool repeat = co_await may_repeat(**adapter, first.error(), tool);
  adapter->reset();
  if (!repeat) co_return std::unexpected(tool_call_launch_error(mcp_id, std::move(first.error())));
  // The meta as the administrator step left it; that step is not repeated.
  CallResult second = co_await retry(*this, std::move(call));
  if (second) second->secrets_sent = std::move(secrets);
  co_return second;
}
#pragma GCC diagnostic pop

asio::awaitable<std::optional<std::uint32_t>> LocalMcpLauncher::is_running(std::string mcp_id) const {
  const auto adapter = registry->lookup_server(cache_key(mcp_id));
  if (!adapter) co_return std::nullopt;
  co_return co_await adapter->is_alive();
}

asio::awaitable<std::expected<Json, LaunchError>> LocalMcpLauncher::request(std::string mcp_id, std::string method,
                                                                            Json params, Json profile) const {
  auto adapter = co_await get_or_spawn(mcp_id, std::move(profile));
  if (!adapter) co_return std::unexpected(std::move(adapter.error()));
  auto result = co_await (*adapter)->request(std::move(method), std::move(params));
  if (!result) co_return std::unexpected(tool_call_launch_error(mcp_id, std::move(result.error())));
  co_return std::move(*result);
}

void LocalMcpLauncher::evict(std::string_view mcp_id) const {
  if (!registry->remove_server(cache_key(mcp_id))) return;
  qel_observability::info("qel::mcp", "local MCP evicted; the next call spawns a fresh process", {{"mcp_id", mcp_id}});
}

}  // namespace qel_exec_launcher::local_mcp_launcher::launcher
