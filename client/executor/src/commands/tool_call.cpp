/*
 * Runs one tool call on a registered local MCP server and answers with its result. A request is
 * read, matched to its adapter, has its arguments guarded and the page's consent marks dropped,
 * then waits for the user where the adapter asks for it, before the tool is called and its answer
 * judged. A failure on the way ends the call with an error. From the gate on, outcomes also leave
 * a row in the audit journal, written before the window gets its answer. The parsed request is
 * changed in place, so the later steps, including the audit hash, see the cleaned arguments.
 */
#include "commands/tool_call.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "qel_base/json.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"
#include "qel_exec_core/db/audit.hpp"
#include "qel_exec_core/mcp_host/tool_answer.hpp"
#include "qel_exec_core/tool_args.hpp"
#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::tool_call {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace confirm = confirmation;
using qel_exec_core::db::AuditStatus;
using qel_exec_core::tool_invoke::McpAdapter;
constexpr std::string_view kType = "tool_call_local";
constexpr std::string_view kConfirmationTarget = "qel::confirmation";

// args starts as an empty object, so a call without arguments still hands the server {}.
// tool_call_id keeps whatever JSON type the page sent, as it is only echoed in the reply.
struct ToolCallRequest {
  std::string mcp_id;
  std::string tool_name;
  Value args = Value::object();
  std::optional<Value> tool_call_id;
  std::optional<Value> meta;
};

IpcError invalid(std::string detail) { return IpcError::invalid_payload(std::string(kType), std::move(detail)); }
IpcError failed(std::string detail) { return IpcError::handler_failed(std::string(kType), std::move(detail)); }

std::expected<std::string, IpcError> non_empty_text(const Value& payload, std::string_view key) {
  // Missing, wrongly typed and empty values share one error, so callers need no further check
  // before using the text.
  const Value* value = member(payload, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    return std::unexpected(invalid(fmt::format("payload.{} (non-empty string) is required", key)));
  }
  return value->get<std::string>();
}

std::expected<ToolCallRequest, IpcError> read_request(const Value& payload) {
  ToolCallRequest out;
  auto mcp_id = non_empty_text(payload, "mcp_id");
  if (!mcp_id) return std::unexpected(std::move(mcp_id.error()));
  auto tool = non_empty_text(payload, "tool_name");
  if (!tool) return std::unexpected(std::move(tool.error()));
  out.mcp_id = std::move(*mcp_id);
  out.tool_name = std::move(*tool);
  if (const Value* args = member(payload, "args")) {
    if (!args->is_object()) return std::unexpected(invalid("payload.args must be an object"));
    out.args = *args;
  }
  if (const Value* id = member(payload, "tool_call_id")) out.tool_call_id = *id;
  // A null meta counts as none, which later picks call_tool over call_tool_with_meta unless the
  // gate adds a mark.
  if (const Value* meta = member(payload, "meta"); meta != nullptr && !meta->is_null()) {
    if (!meta->is_object()) return std::unexpected(invalid("payload.meta must be an object if provided"));
    out.meta = *meta;
  }
  return out;
}

// What the gate said, as the call goes on or ends.
struct Consent {
  // mark and refusal exclude each other: consent_from fills exactly one, and run dereferences mark
  // once it has seen that refusal is empty.
  std::optional<Value> mark;  // the executor's consent mark for the call
  std::optional<IpcError> refusal;
  // Read only together with a refusal; it becomes the status of the audit row.
  AuditStatus refused_status = AuditStatus::Declined;
};

Consent consent_from(const confirm::GateResult& result, const ToolCallRequest& call) {
  // A gate that fails refuses the call as well, but as a handler failure with status Error, so
  // that it can be told from a user's no.
  if (!result) {
    log::warn(kConfirmationTarget, "confirmation gate failed",
              {{"mcp_id", call.mcp_id}, {"tool", call.tool_name}, {"error", result.error().text()}});
    return {std::nullopt, failed("confirmation gate failed: " + result.error().text()), AuditStatus::Error};
  }
  if (const auto* confirmed = std::get_if<confirm::Confirmed>(&*result)) {
    // The gate's timestamp does not last: run overwrites it from the executor's clock before the
    // mark is sent.
    return {Value{{"confirmed", true}, {"timestamp", confirmed->timestamp}}, std::nullopt, AuditStatus::Ok};
  }
  // Silence is a refusal too: the window gets the same kind of error as for a decline, while the
  // journal keeps Timeout apart from Declined.
  if (std::holds_alternative<confirm::TimedOut>(*result)) {
    return {std::nullopt,
            IpcError::user_declined(std::string(kType), fmt::format("confirmation timed out for `{}` on mcp `{}`",
                                                                    call.tool_name, call.mcp_id)),
            AuditStatus::Timeout};
  }
  return {std::nullopt,
          IpcError::user_declined(std::string(kType), fmt::format("user declined confirmation for `{}` on mcp `{}`",
                                                                  call.tool_name, call.mcp_id)),
          AuditStatus::Declined};
}

// An answer marked "isError" is the tool's failure in its own words, which
// the host has masked as it masks a JSON-RPC error's text. A structured
// content beside them follows them, written out as the page would have got
// it in a result.
std::string tool_failure_text(const std::string& tool, qel_exec_core::mcp_host::ToolAnswer answer) {
  // Packed as a Completed because failure_text takes one. With error_text "boom" and the
  // structured value {"code":7} it is given "boom", a line break and {"code":7}; with an empty
  // error_text the JSON stands alone.
  qel_exec_launcher::local_mcp_launcher::call_timed::Completed done{
      .value = Value(), .is_error = true, .error_text = std::move(answer.error_text)};
  if (answer.structured) {
    if (!done.error_text.empty()) done.error_text += '\n';
    done.error_text += qel_base::json::write_compact(answer.value);
  }
  return qel_exec_launcher::local_mcp_launcher::call_timed::failure_text(tool, done);
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct ToolCallBody {
  ToolCallDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto call = read_request(request.payload);
    if (!call) co_return IpcOutcome::failure(std::move(call.error()));
    log::info(kIpcTarget, "tool_call_local",
              {{"trace_id", request.trace_id.to_string()}, {"mcp_id", call->mcp_id}, {"tool", call->tool_name},
               {"has_meta", call->meta.has_value()}});
    // Taken before the gate, so the durations include the time the user needs to answer.
    const auto started = deps.stamp.clock->steady_now();

    const auto adapter = deps.launcher.registry->lookup_server(call->mcp_id);
    if (!adapter) {
      log::warn(kIpcTarget, "no local MCP registered for mcp_id", {{"kind", kType}, {"mcp_id", call->mcp_id}});
      co_return IpcOutcome::failure(failed(fmt::format("mcp_id `{}` is not registered", call->mcp_id)));
    }
    // g++ 12 mishandles temporaries that live across a co_await, so every
    // awaited call below is made into a named task first.
    auto guard = qel_exec_core::tool_args::guard_arguments(*adapter, call->mcp_id, call->tool_name, call->args);
    auto checked = co_await std::move(guard);
    if (!checked) co_return IpcOutcome::failure(invalid(qel_exec_core::tool_args::to_string(checked.error())));

    // The page's own marks count for nothing, in whatever letter case: only
    // the gate below may mark the call confirmed.
    const bool from_args = qel_exec_core::tool_invoke::drop_consent_mark(call->args);
    // Worked out in its own statement so that meta is cleaned even when args held a mark; with
    // both calls joined by || in one condition, the second would be skipped.
    const bool from_meta = call->meta && qel_exec_core::tool_invoke::drop_consent_mark(*call->meta);
    if (from_args || from_meta) {
      log::warn(kConfirmationTarget, "confirmation mark from IPC dropped", {{"mcp_id", call->mcp_id}, {"tool", call->tool_name}});
    }
    // Copied after the cleaning, so the page's meta goes on without its mark when no confirmation
    // is needed.
    std::optional<Value> meta = call->meta;
    auto asking = adapter->confirmation_for_call(call->tool_name, call->args);
    if (auto needed = co_await std::move(asking)) {
      // The question carries the arguments as cleaned above, the same ones that later go to the
      // server and into the audit hash.
      confirm::ConfirmationRequest question{
          .request_id = deps.stamp.new_uuid(),
          .mcp_id = call->mcp_id,
          .tool_name = call->tool_name,
          .human_summary = std::move(needed->human_summary),
          .side_effects = std::move(needed->side_effects),
          .arguments = call->args,
      };
      auto confirming = deps.gate->confirm(std::move(question));
      auto result = co_await std::move(confirming);
      Consent consent = consent_from(result, *call);
      if (consent.refusal) {
        // audit keeps references to request and the call, so it has to be awaited while this frame
        // holds them. It gets no result, since the tool did not run.
        auto journal = audit(request, *call, nullptr, consent.refused_status, started);
        co_await std::move(journal);
        co_return IpcOutcome::failure(std::move(*consent.refusal));
      }
      // The executor's own mark, stamped when the answer arrived here.
      (*consent.mark)["timestamp"] = qel_exec_proto::now_ts(*deps.stamp.clock);
      // A new object takes the place of the page's meta, so a confirmed call carries the
      // executor's mark alone.
      meta = Value{{std::string(qel_exec_core::tool_invoke::kConsentKey), std::move(*consent.mark)}};
    }

    auto calling = meta ? adapter->call_tool_with_meta(call->tool_name, call->args, *meta)
                        : adapter->call_tool(call->tool_name, call->args);
    auto answer = co_await std::move(calling);
    // The call itself failed, as opposed to an answer that reports the tool's failure, which is
    // handled further down; both are journaled as Error without a result hash.
    if (!answer) {
      const std::string text = qel_exec_core::mcp_host::to_string(answer.error());
      log::warn(kIpcTarget, "MCP call failed", {{"kind", kType}, {"mcp_id", call->mcp_id}, {"tool", call->tool_name}, {"error", text}});
      auto journal = audit(request, *call, nullptr, AuditStatus::Error, started);
      co_await std::move(journal);
      co_return IpcOutcome::failure(failed(text));
    }
    // The page gets a success as the server wrote it; the one reader of a
    // tool's answer tells whether it is one.
    qel_exec_core::mcp_host::ToolAnswer read = qel_exec_core::mcp_host::read_tool_answer(*answer);
    if (read.is_error) {
      const std::string text = tool_failure_text(call->tool_name, std::move(read));
      log::warn(kIpcTarget, "MCP tool failed", {{"kind", kType}, {"mcp_id", call->mcp_id}, {"tool", call->tool_name}, {"error", text}});
      auto journal = audit(request, *call, nullptr, AuditStatus::Error, started);
      co_await std::move(journal);
      co_return IpcOutcome::failure(failed(text));
    }
    // Taken before the journal is written, so waiting for the database does not count in the
    // duration the window sees.
    const std::uint64_t duration_ms = elapsed_ms(started);
    // Must come before the payload is built: the row hashes *answer, which is moved into the
    // payload below.
    auto journal = audit(request, *call, &*answer, AuditStatus::Ok, started);
    co_await std::move(journal);
    log::info(kIpcTarget, "tool_call_local ok",
              {{"trace_id", request.trace_id.to_string()}, {"mcp_id", call->mcp_id}, {"tool", call->tool_name},
               {"duration_ms", duration_ms}});
    Value payload{{"mcp_id", call->mcp_id}, {"tool_name", call->tool_name}, {"result", std::move(*answer)},
                  {"duration_ms", duration_ms}};
    if (call->tool_call_id) payload["tool_call_id"] = std::move(*call->tool_call_id);
    co_return deps.stamp.reply(request, "tool_result_local", std::move(payload));
  }

  std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) const {
    return whole_ms(deps.stamp.clock->steady_now() - started);
  }

  // One journal row per call that reached the gate or the server; a failing
  // journal is logged and does not change the answer.
  asio::awaitable<void> audit(const Envelope& request, const ToolCallRequest& call, const Value* result,
                              AuditStatus status, std::chrono::steady_clock::time_point started) const {
    // Built before the lock is taken, so the hashing does not hold up the database. The duration
    // is measured afresh here and capped at INT64_MAX, so the unsigned count cannot turn negative
    // in the signed field.
    const qel_exec_core::db::audit::NewAuditEvent event{
        .trace_id = request.trace_id.to_string(),
        .mcp_server = call.mcp_id,
        .tool_name = call.tool_name,
        .args_hash = qel_exec_core::anonymizer::tool_result_masker::json_sha256_hex(call.args),
        .result_hash = result ? std::optional(qel_exec_core::anonymizer::tool_result_masker::json_sha256_hex(*result)) : std::nullopt,
        .status = status,
        .duration_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(elapsed_ms(started), INT64_MAX)),
    };
    auto locking = deps.db->lock();
    auto lock = co_await std::move(locking);
    auto written = qel_exec_core::db::audit::record(lock.connection(), *deps.stamp.clock, event);
    if (!written) {
      log::warn(kIpcTarget, "tool_call_local: audit write failed",
                {{"trace_id", event.trace_id}, {"error", qel_exec_core::db::to_string(written.error())}});
    }
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(ToolCallDeps deps) {
  return make_handler(ToolCallBody{std::move(deps)});
}

}  // namespace qel_executor::commands::tool_call
