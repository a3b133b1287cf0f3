// The DBMS calls of the snapshot task through the local launcher.
#include <fmt/format.h>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_exec_launcher/autodetect/mcp/secret_mask.hpp"
#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"
#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"
#include "qel_executor/collector/tool_call_log.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::db_snapshot {
namespace {

namespace timed = qel_exec_launcher::local_mcp_launcher::call_timed;
namespace spec_error = qel_exec_launcher::local_mcp_launcher::launch_spec;

constexpr std::string_view kTarget = "qel::collector::db::snapshot";

void log_call(std::string_view message, std::string_view mcp_id, std::string_view tool, std::uint64_t duration_ms,
              std::string_view outcome, std::string_view error, std::string_view code, std::string_view timeout_s) {
  log_tool_call(kTarget, message, {mcp_id, tool, duration_ms, outcome, error, code, timeout_s});
}

// The server id for a DBMS kind. Both the tool calls and the mask's launch plan take it from here,
// so the mask is built for the same server that gave the answer. Whatever is not Postgres maps to
// the SQL Server id.
std::string_view server_of(DbmsKind kind) { return kind == DbmsKind::Postgres ? "1c-db-pg" : "1c-db-mssql"; }

}  // namespace

// Builds the mask that hides this call's secrets in the texts the server returned. Without a
// secret store, or when the plan cannot be built, it falls back to the mask made from no secrets,
// so callers get a mask in each case and need no error path.
TextMask call_mask(const qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher& launcher, DbmsKind kind,
                   const Json& profile) {
  namespace mcp = qel_exec_launcher::autodetect::mcp;
  // The same plan the launcher starts the server from, read anew: the
  // profile and the stored secrets may have changed since.
  if (launcher.secret_store) {
    // The plan gives both the secrets and the logins handed to the server. A failed plan is not
    // reported: control drops to the fallback below.
    auto plan = spec_error::build_launch_spec(server_of(kind), profile, *launcher.secret_store);
    if (plan) return mcp::secret_mask(plan->secrets, mcp::handed_logins(plan->config));
  }
  return mcp::secret_mask(std::nullopt);
}

// Reads the environment profile and refuses, in this order, on a failed read, no profile, no DBMS
// kind, and no host. Both callers wrap the text into NotConfigured, so a failed read also counts
// there as not configured. On success the target carries the whole extra object, which is later
// passed as the profile to the tool call and to the mask.
boost::asio::awaitable<std::expected<DbTarget, std::string>> read_db_target(qel_exec_core::db::SharedDbHandle& db) {
  auto read = co_await qel_exec_core::profile_mcp::read_snapshot(db);
  if (!read) co_return std::unexpected("профиль среды не прочитан: " + qel_exec_core::db::to_string(read.error()));
  if (!read->profile) co_return std::unexpected(std::string("профиль среды не настроен"));
  const Json& extra = read->profile->extra;
  std::optional<DbmsKind> kind;
  // An extra that is not an object leaves the kind empty and ends in the same refusal as a missing
  // or non-string dbms_kind.
  if (extra.is_object()) {
    const auto text = extra.find("dbms_kind");
    if (text != extra.end() && text->is_string()) kind = qel_exec_core::db::dbms_kind_from_text(text->get_ref<const std::string&>());
  }
  if (!kind) co_return std::unexpected(std::string("вид СУБД не указан"));
  const auto host = extra.find("db_host");
  // The order of the tests matters: get_ref on a value that is not a string throws, so is_string
  // has to come before the emptiness check.
  if (host == extra.end() || !host->is_string() || host->get_ref<const std::string&>().empty()) {
    co_return std::unexpected(std::string("адрес сервера СУБД не указан"));
  }
  co_return DbTarget{*kind, extra};
}

// Makes one tool call and turns its outcome into a value or an error text, with one log line on
// each path. The strings and JSON come by value because the coroutine suspends and needs its own
// copies; the launcher is a reference and must outlive the call.
boost::asio::awaitable<std::expected<Json, std::string>> call_db_tool(
    const qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher& launcher, DbmsKind kind, std::string tool,
    Json arguments, Json profile, std::chrono::seconds limit) {
  const std::string mcp_id(server_of(kind));
  // The id and the tool name are copied, since the log lines and error texts below still use them.
  // The arguments and the profile are moved, as nothing reads them afterwards.
  qel_exec_launcher::local_mcp_launcher::launcher::ToolCall request{mcp_id, tool, std::move(arguments), std::nullopt,
                                                                    std::move(profile), std::nullopt};
  timed::TimedCall call = co_await timed::call_tool_timed(launcher, std::move(request), limit);
  if (auto* done = std::get_if<timed::Completed>(&call.outcome)) {
    // An answer flagged as an error is a failed call, never an empty picture.
    if (done->is_error) {
      // Masked once, and the same masked text goes both to the log and to the caller.
      const std::string text = qel_exec_core::anonymizer::adapter_log_mask::mask_line(timed::failure_text(tool, *done));
      log_call("db tool call failed", mcp_id, tool, call.elapsed_ms, "error", text, "tool_error", "");
      co_return std::unexpected(text);
    }
    log_call("db tool call finished", mcp_id, tool, call.elapsed_ms, "ok", "", "", "");
    co_return std::move(done->value);
  }
  // With a limit of 30 s the caller gets "active_sessions: переходник не ответил за 30 с", and the
  // log gets "30" as timeout_s.
  if (std::holds_alternative<timed::TimedOut>(call.outcome)) {
    log_call("db tool call timed out", mcp_id, tool, call.elapsed_ms, "timeout", "", "timeout", std::to_string(limit.count()));
    co_return std::unexpected(fmt::format("{}: переходник не ответил за {} с", tool, limit.count()));
  }
  // Completed and TimedOut are ruled out by now. Should the outcome gain another alternative, this
  // std::get would throw for it.
  const auto& error = std::get<timed::Failed>(call.outcome).error;
  const std::string text = spec_error::to_string(error);
  log_call("db tool call failed", mcp_id, tool, call.elapsed_ms, "error",
           qel_exec_core::anonymizer::adapter_log_mask::mask_line(text), spec_error::launch_error_code(error), "");
  co_return std::unexpected(fmt::format("{}: {}", tool, text));
}

// Postgres answers with one call, SQL Server with two in turn: the sessions, then the blocks. A
// failure of either SQL Server call fails the whole snapshot, so a moment is not built from half a
// picture. Each call gets its own limit_, so with 20 s the pair may wait for about 40 s.
boost::asio::awaitable<std::expected<ActivityAnswers, DbSnapshotError>> McpDbSource::activity_snapshot() {
  auto target = co_await read_db_target(*db_);
  if (!target) co_return std::unexpected(DbSnapshotError{NotConfigured{std::move(target.error())}});
  if (target->kind == DbmsKind::Postgres) {
    std::string tool = "activity_snapshot";
    Json arguments = Json::object();
    arguments["state_filter"] = "active";
    arguments["limit"] = 50;
    // The profile is copied into the call, not moved, because the mask below is built from it
    // after the answer has come.
    auto answer = co_await call_db_tool(launcher_, target->kind, std::move(tool), std::move(arguments), target->profile, limit_);
    if (!answer) co_return std::unexpected(DbSnapshotError{Failed{std::move(answer.error())}});
    co_return ActivityAnswers{std::move(*answer), std::nullopt, DbmsKind::Postgres,
                              call_mask(launcher_, target->kind, target->profile)};
  }
  std::string first_tool = "active_sessions";
  Json first_arguments = Json::object();
  first_arguments["status_filter"] = "running";
  first_arguments["limit"] = 50;
  auto sessions = co_await call_db_tool(launcher_, target->kind, std::move(first_tool), std::move(first_arguments),
                                        target->profile, limit_);
  if (!sessions) co_return std::unexpected(DbSnapshotError{Failed{std::move(sessions.error())}});
  std::string second_tool = "blocking_sessions";
  Json second_arguments = Json::object();
  second_arguments["limit"] = 50;
  auto blocks = co_await call_db_tool(launcher_, target->kind, std::move(second_tool), std::move(second_arguments),
                                      target->profile, limit_);
  if (!blocks) co_return std::unexpected(DbSnapshotError{Failed{std::move(blocks.error())}});
  co_return ActivityAnswers{std::move(*sessions), std::move(*blocks), DbmsKind::Mssql,
                            call_mask(launcher_, target->kind, target->profile)};
}

// Returns one variant: the settings, NotSqlServer, or an error. Postgres is turned away before a
// tool is called, so its answer costs only the profile read.
boost::asio::awaitable<SettingsAnswer> McpDbSource::server_settings() {
  auto target = co_await read_db_target(*db_);
  if (!target) co_return DbSnapshotError{NotConfigured{std::move(target.error())}};
  if (target->kind == DbmsKind::Postgres) co_return NotSqlServer{};
  std::string tool = "server_settings";
  auto answer = co_await call_db_tool(launcher_, DbmsKind::Mssql, std::move(tool), Json::object(), target->profile, limit_);
  if (!answer) co_return DbSnapshotError{Failed{std::move(answer.error())}};
  // A set result is the text of the mismatch. The check stands before the return so that an answer
  // of the wrong shape does not reach the settings merge.
  if (auto mismatch = schema_->check(*answer)) {
    co_return DbSnapshotError{Failed{"server_settings: ответ не по схеме: " + *mismatch}};
  }
  co_return std::move(*answer);
}

}  // namespace qel_executor::collector::db_snapshot
