/*
 * Answers calls to the two digest tools from the metrics store. The adapter times a call, awaits
 * `call`, writes one log event for success or failure and turns a failure into a JSON-RPC error.
 * `call` parses the arguments first, then gives `run_blocking` a body that asks the holder for the
 * store, locks the store's mutex and runs the digest. A store found unreadable on the way is
 * reported back to the holder.
 */
#include "metrics_mcp/server.hpp"

#include <limits>
#include <mutex>
#include <variant>

#include "commands/collector_blocking.hpp"
#include "metrics_mcp/documents.hpp"
#include "metrics_mcp/history.hpp"
#include "metrics_mcp/moments.hpp"
#include "qel_executor/collector/schemas/compiled_input_schemas.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::metrics_mcp {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace ms = qel_metrics_store;
using qel_exec_core::mcp_host::McpError;

constexpr std::string_view kTarget = "qel_executor::metrics_mcp";

using Args = std::variant<history::HistoryDigestArgs, moments::MomentsDigestArgs>;

// Parsing comes before the store is looked at, so a wrong name or a bad argument costs no lock and
// no read. The variant carries the choice of tool onward, and the name is not needed again to pick
// the digest.
std::expected<Args, MetricsMcpError> read_args(const std::string& tool, const Json& arguments, std::int64_t now) {
  auto invalid = [](std::string detail) { return std::unexpected(MetricsMcpError::invalid_args(std::move(detail))); };
  if (tool == "history_digest") {
    auto args = history::parse_args(arguments, now);
    if (!args) return invalid(std::move(args.error()));
    return Args(std::move(*args));
  }
  if (tool == "moments_digest") {
    auto args = moments::parse_args(arguments, now);
    if (!args) return invalid(std::move(args.error()));
    return Args(std::move(*args));
  }
  return std::unexpected(MetricsMcpError::unknown_tool());
}

// The caller must hold the store's mutex. A third alternative in `Args` needs its own branch here,
// since `std::get` throws when the variant holds something else.
ms::StoreResult<Json> run_body(ms::MetricsStore& store, const Args& args) {
  if (const auto* history_args = std::get_if<history::HistoryDigestArgs>(&args)) return history::digest(store, *history_args);
  return moments::digest(store, std::get<moments::MomentsDigestArgs>(args));
}

// A store the holder does not hold: this build's reason, or the failure to open it.
MetricsMcpError refused(const collector::update::StoreSight& sight) {
  if (sight.unreadable) return MetricsMcpError::unreadable(*sight.unreadable);
  return MetricsMcpError::store_text("metrics store unavailable");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A started call reads `deps_` through `this` after it resumes, so the adapter has to stay alive
// until the call ends.
class MetricsMcp final : public qel_exec_core::tool_invoke::McpAdapter {
 public:
  explicit MetricsMcp(MetricsMcpDeps deps) : deps_(std::move(deps)), schemas_(std::string(kServerId), &tools) {}

  asio::awaitable<std::expected<Json, McpError>> call_tool(std::string tool, Json arguments) override {
    const auto start = deps_.clock->steady_now();
    // `call` takes its inputs by reference; `tool` and `arguments` are parameters held by value in
    // this coroutine's frame, which keeps them valid across the suspension.
    auto result = co_await call(deps_, tool, arguments);
    const std::uint64_t duration_ms = elapsed_ms(deps_.clock->steady_now() - start);
    if (result) {
      log::info(kTarget, "qel-metrics: выжимка собрана", {{"tool", tool}, {"duration_ms", duration_ms}});
      co_return std::move(*result);
    }
    const auto& error = result.error();
    log::warn(kTarget, "qel-metrics: выжимку собрать не удалось",
              {{"tool", tool}, {"duration_ms", duration_ms}, {"qel_code", error.qel_code()}, {"error", error.display()}});
    co_return std::unexpected(to_mcp_error(error.rpc_code(), error.display(), error.qel_code(), error.human_message()));
  }

  asio::awaitable<std::expected<Json, McpError>> call_tool_with_meta(std::string tool, Json arguments, Json) override {
    co_return co_await call_tool(std::move(tool), std::move(arguments));
  }

  asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> confirmation_for(std::string tool) override {
    co_return confirmation_in(tools(), tool);
  }

  asio::awaitable<std::optional<Json>> output_schema(std::string tool) override { co_return output_schema_in(tools(), tool); }

  asio::awaitable<std::shared_ptr<const qel_exec_core::tool_args::InputValidator>> input_validator(std::string tool) override {
    co_return schemas_.input_schema(tool);
  }

 private:
  MetricsMcpDeps deps_;
  collector::schemas::CompiledInputSchemas schemas_;
};

}  // namespace

asio::awaitable<std::expected<Json, MetricsMcpError>> call(const MetricsMcpDeps& deps, const std::string& tool,
                                                           const Json& arguments) {
  const std::int64_t now = qel_platform::unix_seconds(*deps.clock);
  auto read = read_args(tool, arguments, now);
  if (!read) co_return std::unexpected(std::move(read.error()));
  // Named before the co_await: g++ 12 destroys a capturing temporary of a
  // co_await expression twice.
  auto body = [holder = deps.store, args = std::move(*read)]() -> std::expected<Json, MetricsMcpError> {
    // Asked inside the body, so that getting hold of the store also runs under `run_blocking`
    // rather than in the coroutine itself.
    auto sight = holder->look();
    if (!sight.store) return std::unexpected(refused(sight));
    // Declared outside the locked scope so that the result outlives the lock: the error is sorted
    // out and the holder told with the mutex already released.
    std::optional<ms::StoreResult<Json>> result;
    {
      std::lock_guard lock(sight.store->mutex);
      result = run_body(sight.store->store, args);
    }
    if (*result) return std::move(**result);
    auto error = MetricsMcpError::store(result->error());
    // Other kinds of failure leave the holder as it was. The store passed is the one this body
    // looked up, not one looked up anew.
    if (error.kind() == MetricsMcpError::Kind::Unreadable) holder->refuse(sight.store, error.detail());
    return std::unexpected(std::move(error));
  };
  auto ran = co_await commands::collector::run_blocking(deps.blocking, std::move(body));
  // Two layers of failure: here the body gave no answer at all, while below its own answer, a
  // digest or an error, is passed on.
  if (!ran) co_return std::unexpected(MetricsMcpError::store_text(std::move(ran.error())));
  co_return std::move(*ran);
}

#pragma GCC diagnostic pop

McpError to_mcp_error(std::int64_t rpc_code, const std::string& display, std::string_view qel_code,
                      const std::string& human_message) {
  return McpError::json_rpc(rpc_code, display, Json{{"qel_code", qel_code}, {"human_message", human_message}});
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // The cast drops the fraction, so 1.9 ms gives 1. A negative span gives 0; cast to unsigned, -5
  // would read 18446744073709551611.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::vector<qel_exec_core::mcp_host::ToolDescriptor> tools() {
  // Each name listed here needs a branch in `read_args`, or its calls end as an unknown tool.
  return read_documents(embedded_tool_documents(), {"history_digest", "moments_digest"}, kServerId);
}

std::shared_ptr<qel_exec_core::tool_invoke::McpAdapter> make_server(MetricsMcpDeps deps) {
  return std::make_shared<MetricsMcp>(std::move(deps));
}

}  // namespace qel_executor::metrics_mcp
