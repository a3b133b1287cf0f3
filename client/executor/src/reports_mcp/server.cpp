// The adapter of qel-reports: the digest as its one tool, its two log
// events, and the answers read from the embedded document.
#include "commands/reports.hpp"
#include "metrics_mcp/documents.hpp"
#include "metrics_mcp/server.hpp"
#include "qel_executor/collector/schemas/compiled_input_schemas.hpp"
#include "qel_executor/reports_mcp/mod.hpp"
#include "qel_observability/log.hpp"
#include "reports_mcp/digest.hpp"

namespace qel_executor::reports_mcp {

// Declared outside the unnamed namespace to keep external linkage, so that its definition can sit
// in another translation unit.
const metrics_mcp::EmbeddedDocuments& embedded_tool_documents();

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
using digest::Json;
using qel_exec_core::mcp_host::McpError;

constexpr std::string_view kTarget = "qel_executor::reports_mcp";

// The ready count of the answer, empty when it is not a count.
log::Field blocks_ready(const Json& answer) {
  // Shape is checked at each step, so an unexpected answer costs the log event a number and not
  // the call its result. The field stays in the event with empty text. Negative and fractional
  // counts are rejected before the conversion to an unsigned integer.
  constexpr std::string_view kName = "blocks_ready";
  const auto readiness = answer.find("readiness");
  if (readiness == answer.end() || !readiness->is_object()) return {kName, ""};
  const auto ready = readiness->find("ready");
  if (ready == readiness->end() || !ready->is_number_unsigned()) return {kName, ""};
  return {kName, ready->get<std::uint64_t>()};
}

// Takes the store, database, clock and passport from the wiring of the reports commands instead of
// assembling them anew, so a change to that wiring reaches this tool too.
digest::ReportsContext reports_context(const ReportsMcpDeps& deps) {
  const auto sources = commands::reports::deps(commands::reports::ReportSources{.db = deps.db,
                                                                                .metrics = deps.metrics,
                                                                                .blocking = deps.blocking,
                                                                                .launcher = deps.launcher,
                                                                                .clock = deps.clock,
                                                                                .random = deps.random});
  qel_exec_reports::reports::build::ReportBuildContext build;
  build.db = sources.db;
  build.store = sources.store;
  build.clock = sources.clock;
  build.passport = sources.passport;
  return digest::ReportsContext{std::move(build), deps.clock, sources.unreadable};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Work happens in call_tool. The other overrides answer from the tool descriptions, through
// tools() or the compiled schemas, and don't touch the report context.
class ReportsMcp final : public qel_exec_core::tool_invoke::McpAdapter {
 public:
  // `deps` is not moved from, because both the context and the clock are taken from it. The
  // schemas receive the function `tools` itself, not a list made by it.
  explicit ReportsMcp(ReportsMcpDeps deps)
      : context_(reports_context(deps)), clock_(deps.clock), schemas_(std::string(kServerId), &tools) {}

  // The parameters are taken by value so that the coroutine frame owns them: they are used after
  // the co_await, when a caller's references might be gone.
  asio::awaitable<std::expected<Json, McpError>> call_tool(std::string tool, Json arguments) override {
    // The steady clock keeps the measured duration unaffected by changes of the system time.
    const auto start = clock_->steady_now();
    auto result = co_await digest::build(tool, arguments, context_);
    const std::uint64_t duration_ms = metrics_mcp::elapsed_ms(clock_->steady_now() - start);
    // The event must be logged before the result is moved out, since blocks_ready and the passport
    // flag are read from it.
    if (result) {
      log::info(kTarget, "qel-reports: выжимка собрана",
                {{"tool", tool}, {"duration_ms", duration_ms}, blocks_ready(*result),
                 {"passport", result->contains("passport")}});
      co_return std::move(*result);
    }
    const auto& error = result.error();
    log::warn(kTarget, "qel-reports: выжимку собрать не удалось",
              {{"tool", tool}, {"duration_ms", duration_ms}, {"qel_code", error.qel_code()}, {"error", error.display()}});
    // The failure returns as a value carrying the RPC code, the display text, the program's own
    // code and the message for people. The log event above has no human message.
    co_return std::unexpected(
        metrics_mcp::to_mcp_error(error.rpc_code(), error.display(), error.qel_code(), error.human_message()));
  }

  // The third argument is dropped, so a call with metadata gives the same answer and log events as
  // a plain one.
  asio::awaitable<std::expected<Json, McpError>> call_tool_with_meta(std::string tool, Json arguments, Json) override {
    co_return co_await call_tool(std::move(tool), std::move(arguments));
  }

  asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> confirmation_for(std::string tool) override {
    co_return metrics_mcp::confirmation_in(tools(), tool);
  }

  asio::awaitable<std::optional<Json>> output_schema(std::string tool) override {
    co_return metrics_mcp::output_schema_in(tools(), tool);
  }

  asio::awaitable<std::shared_ptr<const qel_exec_core::tool_args::InputValidator>> input_validator(std::string tool) override {
    co_return schemas_.input_schema(tool);
  }

 private:
  digest::ReportsContext context_;
  std::shared_ptr<const qel_platform::Clock> clock_;
  collector::schemas::CompiledInputSchemas schemas_;
};

#pragma GCC diagnostic pop

}  // namespace

// Reads the embedded documents anew on each call and asks for "digest" alone. A further tool has
// to be named in this list to be offered.
std::vector<qel_exec_core::mcp_host::ToolDescriptor> tools() {
  return metrics_mcp::read_documents(embedded_tool_documents(), {"digest"}, kServerId);
}

// The class is local to this source, so callers hold it through the McpAdapter interface.
std::shared_ptr<qel_exec_core::tool_invoke::McpAdapter> make_server(ReportsMcpDeps deps) {
  return std::make_shared<ReportsMcp>(std::move(deps));
}

}  // namespace qel_executor::reports_mcp
