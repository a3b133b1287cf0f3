// Consent for destructive operations: the gate that asks the user in the
// window and waits for the answer, the gate that refuses everything where
// nobody can answer, and the handler of the window's answer.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "qel_base/json.hpp"
#include "qel_base/uuid.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::commands::confirmation {

struct ConfirmationRequest {
  qel_base::Uuid request_id;
  std::string mcp_id;
  std::string tool_name;
  std::optional<std::string> title;
  std::string human_summary;
  std::optional<std::string> techlog_dir;
  std::optional<std::string> techlog_dir_error;
  std::vector<std::string> side_effects;
  // The call's arguments as the tool gets them (real values: the window is
  // local), so that the user sees what is confirmed.
  std::optional<qel_base::json::Value> arguments;
  friend bool operator==(const ConfirmationRequest&, const ConfirmationRequest&) = default;
};

// The window event's object, members in the request's order.
qel_base::json::OrderedValue to_json(const ConfirmationRequest& request);

// The user chose another technological-log directory instead of confirming.
struct TechlogDirectory {
  std::string path;
  friend bool operator==(const TechlogDirectory&, const TechlogDirectory&) = default;
};
struct Confirmed {
  std::string timestamp;
  friend bool operator==(const Confirmed&, const Confirmed&) = default;
};
struct Declined {
  friend bool operator==(const Declined&, const Declined&) = default;
};
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
using ConfirmationOutcome = std::variant<TechlogDirectory, Confirmed, Declined, TimedOut>;

// The log form: `Declined`, `Confirmed("2024-…Z")`, `TechlogDirectory("D:\\logs")`.
std::string debug_text(const ConfirmationOutcome& outcome);

class ConfirmationGateError {
 public:
  enum class Kind { EmitFailed, ChannelClosed };

  static ConfirmationGateError emit_failed(std::string emitter_text) {
    return ConfirmationGateError(Kind::EmitFailed, std::move(emitter_text));
  }
  static ConfirmationGateError channel_closed() { return ConfirmationGateError(Kind::ChannelClosed, {}); }

  Kind kind() const { return kind_; }
  // "failed to emit confirmation_request: …" or "confirmation channel closed".
  std::string text() const;

 private:
  ConfirmationGateError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

using GateResult = std::expected<ConfirmationOutcome, ConfirmationGateError>;

// Shared by every caller that needs consent; confirm may run from several
// tasks at once.
class ConfirmationGate {
 public:
  virtual ~ConfirmationGate() = default;
  virtual boost::asio::awaitable<GateResult> confirm(ConfirmationRequest request) = 0;
};

// Puts a request in front of the user; the desktop emits the window event
// qel://confirmation_request.
class ConfirmationEmitter {
 public:
  virtual ~ConfirmationEmitter() = default;
  virtual boost::asio::awaitable<std::expected<void, std::string>> emit(const ConfirmationRequest& request) = 0;
};

// The requests waiting for the window's answer, shared by the gate and the
// handler of confirmation_response. Each entry is delivered at most once.
class PendingConfirmations {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ConfirmationOutcome)>;

  // False when the id is pending already.
  bool insert(const qel_base::Uuid& id, std::shared_ptr<Channel> channel);
  // The entry, taken out of the table; null when there is none.
  std::shared_ptr<Channel> take(const qel_base::Uuid& id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;  // held for one table operation only
  std::map<qel_base::Uuid, std::shared_ptr<Channel>> entries_;
};

inline constexpr std::chrono::seconds kDesktopTimeout{60};

class UiConfirmationGate final : public ConfirmationGate {
 public:
  // `timer` measures the wait for the answer.
  UiConfirmationGate(std::shared_ptr<ConfirmationEmitter> emitter, std::chrono::nanoseconds timeout,
                     std::shared_ptr<qel_exec_proto::Timer> timer = std::make_shared<qel_exec_proto::SteadyTimer>());

  // The table to hand to the confirmation_response handler.
  const std::shared_ptr<PendingConfirmations>& pending() const { return pending_; }

  // A caller that abandons the wait takes its entry out of the table.
  boost::asio::awaitable<GateResult> confirm(ConfirmationRequest request) override;

 private:
  std::shared_ptr<ConfirmationEmitter> emitter_;
  std::shared_ptr<PendingConfirmations> pending_;
  std::chrono::nanoseconds timeout_;
  std::shared_ptr<qel_exec_proto::Timer> timer_;
};

// For callers that run where nobody can answer: refuses at once.
class DenyAllGate final : public ConfirmationGate {
 public:
  boost::asio::awaitable<GateResult> confirm(ConfirmationRequest request) override;
};

// The handler of confirmation_response over the gate's table; the clock
// stamps a confirmation whose answer carries no timestamp.
std::shared_ptr<const qel_exec_proto::IpcHandler> confirmation_response_handler(
    std::shared_ptr<PendingConfirmations> pending, std::shared_ptr<const qel_platform::Clock> clock);

}  // namespace qel_executor::commands::confirmation
