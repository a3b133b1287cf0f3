// The "1d-er" tool calls of the remote disk task and of the disk guard.
#include <fmt/format.h>

#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"
#include "qel_executor/collector/remote_disk/remote_disk.hpp"
#include "qel_executor/collector/tool_call_log.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::remote_disk {
namespace {

namespace timed = qel_exec_launcher::local_mcp_launcher::call_timed;
namespace launcher_ns = qel_exec_launcher::local_mcp_launcher::launcher;
using qel_exec_launcher::local_mcp_launcher::launch_spec::LaunchError;

constexpr std::string_view kToolsTarget = "qel::collector::remote_disk";

void log_call(std::string_view message, std::string_view tool, std::uint64_t duration_ms, std::string_view outcome,
              std::string_view error, std::string_view code, std::string_view timeout_s) {
  log_tool_call(kToolsTarget, message, {kMcpId, tool, duration_ms, outcome, error, code, timeout_s});
}

}  // namespace

// The launcher is held by reference across the await and must outlive the call, while the other
// arguments live in the coroutine frame. Whatever the outcome, one log line with the duration is
// written before the result is returned.
boost::asio::awaitable<std::expected<Json, std::string>> call_tool(const LocalMcpLauncher& launcher, Json profile,
                                                                   std::string tool, Json arguments) {
  // The tool name is copied into the request, not moved, because the log lines and error texts
  // below still need it.
  launcher_ns::ToolCall request{std::string(kMcpId), tool, std::move(arguments), std::nullopt, std::move(profile), std::nullopt};
  timed::TimedCall call = co_await timed::call_tool_timed(launcher, std::move(request), kToolTimeout);
  if (auto* done = std::get_if<timed::Completed>(&call.outcome)) {
    // An answer marked isError is the server's own failure: logged and
    // returned as one, in the server's words.
    if (done->is_error) {
      const std::string text = timed::failure_text(tool, *done);
      log_call("remote disk tool failed", tool, call.elapsed_ms, "error", masked(text), "tool_error", "");
      // Only the log gets the masked text. The returned text is unmasked, so a caller that logs it
      // has to mask it, as RemoteDiskTask::report() does.
      co_return std::unexpected(text);
    }
    log_call("remote disk tool completed", tool, call.elapsed_ms, "ok", "", "", "");
    co_return std::move(done->value);
  }
  if (std::holds_alternative<timed::TimedOut>(call.outcome)) {
    log_call("remote disk tool timed out", tool, call.elapsed_ms, "timeout", "", "timeout",
             std::to_string(kToolTimeout.count()));
    launcher.evict(kMcpId);
    co_return std::unexpected(tool + ": timeout");
  }
  const LaunchError& error = std::get<timed::Failed>(call.outcome).error;
  const std::string text = qel_exec_launcher::local_mcp_launcher::launch_spec::to_string(error);
  log_call("remote disk tool failed", tool, call.elapsed_ms, "error", masked(text),
           qel_exec_launcher::local_mcp_launcher::launch_spec::launch_error_code(error), "");
  // A timeout can also arrive as a launch error instead of TimedOut, and both cases evict the
  // server.
  if (qel_exec_launcher::local_mcp_launcher::launch_spec::is_call_timeout(error)) launcher.evict(kMcpId);
  const bool missing = qel_exec_launcher::local_mcp_launcher::launch_spec::is_package_missing(error);
  // RemoteDiskTask::back_off() searches the returned text for kServerMissing, so dropping the
  // marker here would turn its growing delay back into a try each minute.
  co_return std::unexpected(fmt::format("{}: {}{}", tool, missing ? kServerMissing : "", text));
}

// Has three results: an error when the call failed, an empty optional when the answer holds no
// usable size, and otherwise the size in bytes. pass() treats the first two alike, as size
// unknown.
boost::asio::awaitable<std::expected<std::optional<std::uint64_t>, std::string>> path_size(const LocalMcpLauncher& launcher,
                                                                                            Json profile, std::string path) {
  std::string tool = "disk_usage_by_path";
  Json arguments = Json::object();
  arguments["paths"] = Json::array({path});
  auto answer = co_await call_tool(launcher, std::move(profile), std::move(tool), std::move(arguments));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // One path is sent, so its entry is at index 0. The pointer is tested first because at() throws
  // when the entry is absent.
  const Json::json_pointer pointer("/paths/0/size_bytes");
  if (!answer->is_object() || !answer->contains(pointer)) co_return std::optional<std::uint64_t>{};
  co_return non_negative_integer(answer->at(pointer));
}

}  // namespace qel_executor::collector::remote_disk
