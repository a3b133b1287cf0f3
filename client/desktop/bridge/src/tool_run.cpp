#include "qel_desktop/bridge/tool_run.hpp"

#include <array>

#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/tool_args.hpp"
#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop::bridge {

namespace {

namespace confirmation = qel_executor::commands::confirmation;
namespace launcher_ns = qel_exec_launcher::local_mcp_launcher::launcher;
namespace infobase_admin = qel_exec_launcher::local_mcp_launcher::infobase_admin;
using qel_exec_core::tool_invoke::LocalConsent;
using Run = std::expected<ToolCallResult, ToolRunError>;

constexpr std::array<std::string_view, 3> kInfobaseBound = {"1c-db-pg", "1c-db-mssql", "1c-eventlog"};

ToolRunError launch_failure(LaunchError error) { return ToolRunError{ToolRunError::Launch{std::move(error)}}; }

// A call the server ran failed on its own: its JSON-RPC error is the tool's
// failure in the server's words, and a line past what the host reads is a
// result too large to send.
ToolRunError call_failure(const ToolCallRequest& request, LaunchError error) {
  using qel_exec_core::mcp_host::McpError;
  const auto* launch = error.as<LaunchError::Launch>();
  if (launch == nullptr || !launch->ran) return launch_failure(std::move(error));
  if (launch->error.kind() == McpError::Kind::LineTooLong) return ToolRunError{ToolRunError::ResultTooLarge{}};
  const McpError::JsonRpcError* rpc = launch->error.json_rpc_error();
  if (rpc == nullptr) return launch_failure(std::move(error));
  auto body = qel_exec_core::mcp_host::parse_error_body(rpc->message, rpc->data);
  std::string text = body && !body->human_message.empty() ? std::move(body->human_message) : rpc->message;
  return ToolRunError{ToolRunError::ToolFailed{.mcp_id = request.mcp_id,
                                               .tool_name = request.tool_name,
                                               .text = std::move(text),
                                               .qel_code = body ? std::move(body->qel_code) : std::nullopt,
                                               .secrets_sent = {}}};
}


// The user's consent for a tool that needs it, none for one that does not;
// an error when the user refused, chose otherwise or could not be asked.
boost::asio::awaitable<std::expected<std::optional<LocalConsent>, ToolRunError>> consent_for(
    ToolRunState& state, qel_exec_core::tool_invoke::McpAdapter& adapter, const ToolCallRequest& request) {
  using Out = std::expected<std::optional<LocalConsent>, ToolRunError>;
  const auto needed = co_await adapter.confirmation_for_call(request.tool_name, request.args);
  if (!needed) co_return Out{std::nullopt};
  confirmation::ConfirmationRequest asked{.request_id = qel_platform::random_uuid(*state.random),
                                          .mcp_id = request.mcp_id,
                                          .tool_name = request.tool_name,
                                          .title = std::nullopt,
                                          .human_summary = needed->human_summary,
                                          .techlog_dir = std::nullopt,
                                          .techlog_dir_error = std::nullopt,
                                          .side_effects = needed->side_effects,
                                          .arguments = request.args};
  confirmation::GateResult answer = co_await state.gate->confirm(std::move(asked));
  if (answer) {
    if (const auto* confirmed = std::get_if<confirmation::Confirmed>(&*answer)) {
      co_return Out{LocalConsent::from_gate(Json{{"confirmed", true}, {"timestamp", confirmed->timestamp}})};
    }
  }
  qel_observability::info("qel::confirmation", "service tool call not confirmed by the user",
                          {{"mcp_id", request.mcp_id},
                           {"tool", request.tool_name},
                           {"outcome", answer ? confirmation::debug_text(*answer) : answer.error().text()}});
  co_return std::unexpected(ToolRunError{ToolRunError::Declined{request.mcp_id, request.tool_name}});
}

// The service's call: the cluster server takes only the own administrator
// of the conversation's infobase, and none without one.
infobase_admin::AdminScope admin_scope(const ToolRunState& state, const ToolCallRequest& request) {
  infobase_admin::AdminScope scope{.from_service = true};
  if (auto bound = state.tables->session_infobase(request.session_id)) scope.bound_infobase = std::move(bound->id);
  return scope;
}

// The knowledge base keeps, with the text it stores, where values were
// restored into it, and masks those spans alone in what it hands back; so
// it is told where they are in this call (none is an answer too: the text
// is then all the service's own). No other server needs them, and none gets
// them.
std::optional<Json> meta_for(const ToolCallRequest& request) {
  namespace reverse = qel_exec_core::anonymizer::contour_reverse;
  if (request.mcp_id != qel_exec_wiki::wiki_mcp::kServerId) return request.meta;
  Json meta = request.meta && request.meta->is_object() ? *request.meta : Json::object();
  meta[std::string(reverse::kRestoredSpans)] = reverse::restored_spans_json(request.restored_spans);
  return meta;
}

}  // namespace

bool is_infobase_bound(std::string_view mcp_id) {
  for (const std::string_view bound : kInfobaseBound) {
    if (bound == mcp_id) return true;
  }
  return false;
}

void ToolRunState::forget_infobase(const std::string& infobase_id) {
  const LocalMcpLauncher scoped = launcher.with_scope(infobase_id);
  for (const std::string_view mcp_id : kInfobaseBound) scoped.evict(mcp_id);
  settings.forget_infobase(infobase_id);
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::expected<OpenedServer, LaunchError>> open_server(ToolRunState& state,
                                                                             const ToolCallRequest& request,
                                                                             const ProfilePair& profile,
                                                                             PublishedLauncher& published) {
  // A catalogue id never holds "@", which joins an id to its scope in the
  // process cache; such an id would reach another conversation's process.
  if (request.mcp_id.find('@') != std::string::npos) {
    co_return std::unexpected(LaunchError{LaunchError::UnknownMcp{request.mcp_id}});
  }
  std::optional<std::string> infobase;
  if (is_infobase_bound(request.mcp_id)) {
    if (auto bound = state.tables->session_infobase(request.session_id)) infobase = std::move(bound->id);
  }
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
  published = chosen;

  // A server not running yet starts only from a committed profile.
  if (!profile.committed && !chosen.registry->lookup_server(chosen.cache_key(request.mcp_id))) {
    co_return std::unexpected(LaunchError{LaunchError::NoProfile{}});
  }
  auto adapter = co_await chosen.get_or_spawn(request.mcp_id, profile.extra);
  if (!adapter) co_return std::unexpected(std::move(adapter.error()));
  co_return OpenedServer{.turn = std::move(turn), .chosen = chosen, .adapter = *std::move(adapter)};
}

boost::asio::awaitable<Run> run_local_tool(ToolRunState& state, const ToolCallRequest& request,
                                           const ProfilePair& profile, PublishedLauncher& published) {
  auto opened = co_await open_server(state, request, profile, published);
  if (!opened) co_return std::unexpected(launch_failure(std::move(opened.error())));
  const LocalMcpLauncher& chosen = opened->chosen;
  qel_exec_core::tool_invoke::McpAdapter& adapter = *opened->adapter;
  // Checked before the budget too; here again for a server that opened only now.
  const bool listed = co_await adapter.lists(request.tool_name);
  if (!listed) co_return std::unexpected(ToolRunError{ToolRunError::UnknownTool{}});
  auto checked = co_await qel_exec_core::tool_args::guard_arguments(adapter, request.mcp_id, request.tool_name,
                                                                    request.args);
  if (!checked) co_return std::unexpected(launch_failure(LaunchError{LaunchError::InvalidArgs{std::move(checked.error())}}));
  auto consent = co_await consent_for(state, adapter, request);
  if (!consent) co_return std::unexpected(std::move(consent.error()));

  // Named locals around every co_await: g++ 12 mishandles temporaries that
  // live across a suspension.
  launcher_ns::ToolCall call{.mcp_id = request.mcp_id,
                             .tool = request.tool_name,
                             .arguments = request.args,
                             .meta = meta_for(request),
                             .profile = profile.extra,
                             .consent = *std::move(consent),
                             .admin_scope = admin_scope(state, request)};
  auto called = co_await chosen.call_tool(std::move(call));
  if (!called) co_return std::unexpected(call_failure(request, std::move(called.error())));
  co_return *std::move(called);
}
#pragma GCC diagnostic pop

}  // namespace qel_desktop::bridge
