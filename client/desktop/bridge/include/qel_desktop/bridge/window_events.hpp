// The one-way events from the program to the page: connection status,
// confirmation requests, knowledge-base lint findings and activity pulses.
// None waits for the page; a failed emit is logged (or, for a confirmation
// request, handed back to the gate) and changes nothing else.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_base/uuid.hpp"
#include "qel_executor/commands/confirmation.hpp"

namespace qel_desktop::bridge {

using Json = qel_base::json::Value;

// Implemented by the web-view shell: delivers the event to every window of
// the application. Safe to call from any task.
class WindowEventSink {
 public:
  virtual ~WindowEventSink() = default;
  // `payload_json` is the payload's JSON text.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
};

namespace window_events {

using qel_executor::commands::confirmation::ConfirmationRequest;

inline constexpr std::string_view kWsStatus = "qel://ws-status";
inline constexpr std::string_view kConfirmationRequest = "qel://confirmation_request";
inline constexpr std::string_view kWikiLintFindings = "qel://wiki_lint_findings";
inline constexpr std::string_view kActivity = "qel://session/activity";

// Any payload the program builds: keys in byte order.
std::expected<void, std::string> emit_json(WindowEventSink& sink, std::string_view event, const Json& payload);

// "connected", "reconnecting" or "auth_rejected" as a bare JSON string.
void emit_ws_status(WindowEventSink& sink, std::string_view status);
// The error text of a failed emit goes back to the gate, unlogged.
std::expected<void, std::string> emit_confirmation_request(WindowEventSink& sink,
                                                           const ConfirmationRequest& request);
// `findings` is the lint's list as it produced it.
void emit_wiki_lint_findings(WindowEventSink& sink, const Json& findings);

// Names the tool call for the warning should the emit fail.
struct PulseOf {
  const qel_base::Uuid& trace_id;
  std::string_view mcp_id;
  std::string_view tool_name;
};
// `failure_message` is the warning logged when the emit fails.
void emit_activity_pulse(WindowEventSink& sink, const PulseOf& call, const Json& payload,
                         std::string_view failure_message);

// Passes every event on and keeps the last connection status, so that a
// page that comes after it (a reload) can be told the state of the session
// it joins instead of waiting for the next change.
class StatusKeepingSink final : public WindowEventSink {
 public:
  explicit StatusKeepingSink(std::shared_ptr<WindowEventSink> next) : next_(std::move(next)) {}
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
  // Emits the last status again; nothing before the first.
  void resend_ws_status();

 private:
  std::shared_ptr<WindowEventSink> next_;
  std::mutex mutex_;
  std::optional<std::string> last_status_;  // its JSON text
};

// The confirmation gate's emitter over the window-event sink.
class WindowConfirmationEmitter final : public qel_executor::commands::confirmation::ConfirmationEmitter {
 public:
  explicit WindowConfirmationEmitter(std::shared_ptr<WindowEventSink> sink) : sink_(std::move(sink)) {}
  boost::asio::awaitable<std::expected<void, std::string>> emit(const ConfirmationRequest& request) override;

 private:
  std::shared_ptr<WindowEventSink> sink_;
};

}  // namespace window_events
}  // namespace qel_desktop::bridge
