/*
 * Carries one step's tool call to the launcher and brings back either the answer or a ToolFailure
 * with an optional code, which the rest of the engine uses to choose its path. A call runs on its
 * own copy of the launcher under a time limit, so an administrator login set for it stays out of
 * the shared launcher. The setup lock is also here: SetupLock hands out a guard, and HeldLock lets
 * an operation give it up and take it again.
 */
#include <fmt/format.h>

#include <boost/asio/use_awaitable.hpp>

#include "commands/setup_change/engine.hpp"
#include "qel_exec_launcher/local_mcp_launcher/call_timed.hpp"

namespace qel_executor::commands::setup_change {
namespace {

namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;
namespace call_timed = qel_exec_launcher::local_mcp_launcher::call_timed;
using qel_exec_launcher::local_mcp_launcher::launch_spec::LaunchError;

std::string error_answer_text(const call_timed::Completed& done) {
  return done.error_text.empty() ? "the tool reported an error" : done.error_text;
}

}  // namespace

// All four keys are present in the reply; a missing change id or check result becomes null, which
// keeps "not checked" apart from "checked and false".
Value reply_payload(const ChangeAnswer& answer) {
  return Value{{"outcome", std::string(::qel_executor::setup::outcome_text(answer.outcome))},
               {"summary", answer.summary},
               {"change_id", answer.change_id ? Value(*answer.change_id) : Value(nullptr)},
               {"verified", answer.verified ? Value(*answer.verified) : Value(nullptr)}};
}

// Specific cases come first, and the launcher's text without a code is the fallback. An error body
// with a code starting with QEL_E_ keeps its code and human message; one with any other code
// yields the bare RPC message and no code.
ToolFailure failure_of(const LaunchError& error) {
  const std::string text = qel_exec_launcher::local_mcp_launcher::launch_spec::to_string(error);
  if (error.is<LaunchError::InvalidArgs>()) return {text, "QEL_E_INVALID_ARGS"};
  if (qel_exec_launcher::local_mcp_launcher::launch_spec::is_call_timeout(error)) return {text, "QEL_E_TIMEOUT"};
  if (const auto* launch = error.as<LaunchError::Launch>()) {
    if (const auto* rpc = launch->error.json_rpc_error()) {
      const auto body = qel_exec_core::mcp_host::parse_error_body(rpc->message, rpc->data);
      if (body && body->qel_code && body->qel_code->starts_with("QEL_E_")) return {body->human_message, body->qel_code};
      return {rpc->message, std::nullopt};
    }
  }
  return {text, std::nullopt};
}

asio::awaitable<CallResult> LauncherToolCaller::call_step_tool(StepCall call) {
  // Its own process: never one a conversation or a background job holds.
  auto copy = std::make_shared<launcher::LocalMcpLauncher>(launcher_.clone_with_fresh_cache());
  // The typed administrator replaces the profile's 1C login for this call:
  // the stored password's alias goes from the arguments and the settings.
  if (call.admin) {
    copy->login = call.admin;
    if (call.arguments.is_object()) call.arguments.erase("onec_password_alias");
    if (call.settings.is_object()) call.settings.erase("onec_password_alias");
  }
  launcher::ToolCall tool_call{
      .mcp_id = std::move(call.mcp_id),
      .tool = std::move(call.tool),
      .arguments = std::move(call.arguments),
      .meta = std::nullopt,
      .profile = std::move(call.settings),
      .consent = std::move(call.consent),
  };
  auto timed_call = call_timed::call_tool_timed(*copy, std::move(tool_call), limit_);
  auto timed = co_await std::move(timed_call);
  if (auto* done = std::get_if<call_timed::Completed>(&timed.outcome)) {
    // A tool that reports an error in its answer gives a failure without a code, so callers that
    // branch on codes see it as unclassified.
    if (done->is_error) co_return std::unexpected(ToolFailure{error_answer_text(*done), std::nullopt});
    co_return std::move(done->value);
  }
  if (std::holds_alternative<call_timed::TimedOut>(timed.outcome)) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit_).count();
    co_return std::unexpected(ToolFailure{fmt::format("нет ответа за {} с", seconds), "QEL_E_TIMEOUT"});
  }
  co_return std::unexpected(failure_of(std::get<call_timed::Failed>(timed.outcome).error));
}

asio::awaitable<void> LauncherToolCaller::evict_step_server(std::string mcp_id) {
  // Evicts from the shared launcher, not from a per-call copy; copies made by call_step_tool start
  // with a fresh cache anyway.
  launcher_.evict(mcp_id);
  co_return;
}

asio::awaitable<SetupLock::Guard> SetupLock::lock() {
  co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return Guard(this);
}

asio::awaitable<void> HeldLock::take() {
  // Taking a lock already held returns at once; without this the operation would wait for itself.
  if (guard_) co_return;
  auto locking = lock_->lock();
  guard_.emplace(co_await std::move(locking));
}

}  // namespace qel_executor::commands::setup_change
