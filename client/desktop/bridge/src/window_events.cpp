/*
 * Writes events for the window as compact JSON and hands them to a sink. Status, lint and activity
 * events log a failed emit and go on, while a confirmation request returns its error, since
 * somebody waits for the answer. StatusKeepingSink stands in front of another sink and keeps the
 * last connection status under a mutex, so that it can be sent again later.
 */
#include "qel_desktop/bridge/window_events.hpp"

#include "qel_observability/log.hpp"

namespace qel_desktop::bridge::window_events {

namespace log = qel_observability;

std::expected<void, std::string> emit_json(WindowEventSink& sink, std::string_view event, const Json& payload) {
  return sink.emit(event, qel_base::json::write_compact(payload));
}

void emit_ws_status(WindowEventSink& sink, std::string_view status) {
  // The status travels as a JSON string, quotes included: connected goes out as "connected".
  auto emitted = emit_json(sink, kWsStatus, Json(status));
  if (!emitted) log::warn("qel::ws", "failed to emit ws-status event", {{"error", emitted.error()}, {"status", status}});
}

std::expected<void, std::string> emit_confirmation_request(WindowEventSink& sink,
                                                           const ConfirmationRequest& request) {
  return sink.emit(kConfirmationRequest, qel_base::json::write_compact(qel_executor::commands::confirmation::to_json(request)));
}

void emit_wiki_lint_findings(WindowEventSink& sink, const Json& findings) {
  auto emitted = emit_json(sink, kWikiLintFindings, findings);
  if (!emitted) log::warn("qel::wiki::lint_cron", "failed to emit wiki.lint findings event", {{"error", emitted.error()}});
}

void emit_activity_pulse(WindowEventSink& sink, const PulseOf& call, const Json& payload,
                         std::string_view failure_message) {
  auto emitted = emit_json(sink, kActivity, payload);
  if (emitted) return;
  log::warn("qel::ws", failure_message,
            {{"trace_id", call.trace_id.to_string()},
             {"mcp_id", call.mcp_id},
             {"tool", call.tool_name},
             {"error", emitted.error()}});
}

std::expected<void, std::string> StatusKeepingSink::emit(std::string_view event, std::string payload_json) {
  if (event == kWsStatus) {
    std::lock_guard hold(mutex_);
    // Copied, because the payload is moved on below, and stored before the emit, so a status the
    // next sink failed to deliver can still be resent.
    last_status_ = payload_json;
  }
  return next_->emit(event, std::move(payload_json));
}

void StatusKeepingSink::resend_ws_status() {
  std::optional<std::string> last;
  {
    // The lock covers the copy alone; the next sink runs without it, so a slow sink holds up no
    // other emit and one that calls back in does not deadlock.
    std::lock_guard hold(mutex_);
    last = last_status_;
  }
  if (!last) return;
  if (auto emitted = next_->emit(kWsStatus, *last); !emitted) {
    log::warn("qel::ws", "failed to emit ws-status event", {{"error", emitted.error()}, {"status", *last}});
  }
}

boost::asio::awaitable<std::expected<void, std::string>> WindowConfirmationEmitter::emit(
    const ConfirmationRequest& request) {
  co_return emit_confirmation_request(*sink_, request);
}

}  // namespace qel_desktop::bridge::window_events
