// The handler table over fakes: an in-memory client database, a secret
// store, a session sender and a confirmation emitter that record what they
// are given, a window-side gate with a timer the test moves, and scripted
// in-process MCP servers in the launcher's registry. Envelopes go through
// the router as the window's ipc_send hands them over.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

struct sqlite3;

#include "qel_exec_proto/testing/run_to_end.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_executor/commands/mod.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_executor::testing {

using qel_base::json::Value;
using qel_exec_proto::Envelope;
using qel_exec_proto::IpcOutcome;
namespace confirmation = commands::confirmation;

// Records the envelopes handed to the session; can act as a closed queue.
class RecordingSender final : public qel_exec_proto::WsSender {
 public:
  boost::asio::awaitable<std::expected<void, std::string>> send(Envelope envelope) override {
    if (closed) co_return std::unexpected(std::string("channel closed"));
    sent.push_back(std::move(envelope));
    co_return std::expected<void, std::string>{};
  }
  bool closed = false;
  std::vector<Envelope> sent;
};

// The window's side of the confirmation road: records each request and
// can answer it through the router the way the page does.
class RecordingEmitter final : public confirmation::ConfirmationEmitter {
 public:
  boost::asio::awaitable<std::expected<void, std::string>> emit(const confirmation::ConfirmationRequest& request) override {
    if (failure) co_return std::unexpected(*failure);
    requests.push_back(request);
    if (on_emit) co_await on_emit(request);
    co_return std::expected<void, std::string>{};
  }
  std::optional<std::string> failure;
  std::vector<confirmation::ConfirmationRequest> requests;
  // Runs inside the emit, before the gate starts waiting.
  std::function<boost::asio::awaitable<void>(const confirmation::ConfirmationRequest&)> on_emit;
};

// An in-memory secret store whose reads can be made to fail.
class MemorySecrets final : public qel_keyring::SecretStore {
 public:
  std::string debug_text() const override { return "MemorySecrets"; }
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view a, std::string_view b, std::string_view c, std::string_view d) const override {
    return a == c && b == d;
  }
  std::expected<void, qel_keyring::KeyringError> set(std::string_view s, std::string_view a, std::string_view v) override {
    entries[{std::string(s), std::string(a)}] = std::string(v);
    return {};
  }
  std::expected<std::string, qel_keyring::KeyringError> get(std::string_view s, std::string_view a) override {
    if (failure) return std::unexpected(*failure);
    const auto it = entries.find({std::string(s), std::string(a)});
    if (it == entries.end()) {
      return std::unexpected(qel_keyring::KeyringError{qel_keyring::KeyringError::NotFound{std::string(s), std::string(a)}});
    }
    return it->second;
  }
  std::expected<void, qel_keyring::KeyringError> remove(std::string_view s, std::string_view a) override {
    entries.erase({std::string(s), std::string(a)});
    return {};
  }
  std::expected<bool, qel_keyring::KeyringError> has(std::string_view s, std::string_view a) override {
    return entries.contains({std::string(s), std::string(a)});
  }
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::optional<qel_keyring::KeyringError> failure;
};

// One scripted server: tools needing confirmation, validators, and the
// answers (or failures) of its calls; records every call it gets.
class ScriptedServer final : public qel_exec_core::tool_invoke::McpAdapter {
 public:
  using Json = nlohmann::json;
  using Result = std::expected<Json, qel_exec_core::mcp_host::McpError>;
  struct Call {
    std::string tool;
    Json arguments;
    std::optional<Json> meta;
  };

  boost::asio::awaitable<Result> call_tool(std::string tool, Json arguments) override {
    calls.push_back({tool, arguments, std::nullopt});
    co_return answer(tool);
  }
  boost::asio::awaitable<Result> call_tool_with_meta(std::string tool, Json arguments, Json meta) override {
    calls.push_back({tool, arguments, meta});
    co_return answer(tool);
  }
  boost::asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> confirmation_for(
      std::string tool) override {
    const auto it = destructive.find(tool);
    if (it == destructive.end()) co_return std::nullopt;
    co_return it->second;
  }
  boost::asio::awaitable<std::shared_ptr<const qel_exec_core::tool_args::InputValidator>> input_validator(
      std::string tool) override {
    const auto it = validators.find(tool);
    co_return it == validators.end() ? nullptr : it->second;
  }

  qel_exec_core::tool_invoke::DestructiveMap destructive;
  qel_exec_core::tool_args::ToolSchemas validators;
  std::map<std::string, Result> answers;  // a tool without one echoes its name
  std::vector<Call> calls;

 private:
  Result answer(const std::string& tool) const {
    const auto it = answers.find(tool);
    return it == answers.end() ? Result(Json{{"tool", tool}}) : it->second;
  }
};

// The table over the fakes; each test builds one.
class Harness {
 public:
  struct Options {
    bool autodetect = false;
    bool deny_all = false;
    std::chrono::nanoseconds confirmation_timeout = confirmation::kDesktopTimeout;
  };

  Harness() : Harness(Options{}) {}
  explicit Harness(Options options);

  // Registers the table (again, after the profile or secrets changed).
  void register_table();

  // An envelope from the window of `type` with this payload.
  Envelope request(std::string type, Value payload,
                   std::optional<qel_base::Uuid> session_id = std::nullopt) const;
  // The router's outcome for the envelope, run to its end.
  IpcOutcome dispatch(const Envelope& envelope);
  IpcOutcome send(std::string type, Value payload) { return dispatch(request(std::move(type), std::move(payload))); }
  // The same, with the timer moved on by `wait` once all that was ready has
  // run: the outcome of a request that waits for the timer.
  IpcOutcome send_and_wait(std::string type, Value payload, std::chrono::nanoseconds wait);

  // Runs a task to its end on the harness's context.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qel_exec_proto::testing::run_to_end(io, std::move(task));
  }

  // Runs what is ready now without waiting for anything.
  void poll() {
    io.restart();
    io.poll();
  }

  // A scripted server registered under the id as a running server.
  ScriptedServer& add_server(const std::string& mcp_id);

  // Statements on the client database while no task holds its lock.
  void exec(const std::string& sql);
  // The first column of each row as text.
  std::vector<std::string> column(const std::string& sql);
  // Writes the profile's `extra` (and tenant) as the only profile row.
  void put_profile(const Value& extra, const std::string& tenant = "tenant1");

  boost::asio::io_context io;
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  std::shared_ptr<qel_platform::testing::FakeRandom> random = std::make_shared<qel_platform::testing::FakeRandom>(7);
  std::shared_ptr<qel_exec_proto::ManualTimer> timer = std::make_shared<qel_exec_proto::ManualTimer>();
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<confirmation::UiConfirmationGate> ui_gate;
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> ring;
  commands::CommandContext context;
  std::shared_ptr<qel_exec_proto::IpcRouter> router;
  qel_observability::testing::ScopedCapture logs;

 private:
  std::map<std::string, std::shared_ptr<ScriptedServer>> servers_;
  sqlite3* raw_ = nullptr;  // for statements written by hand
};

// The reply envelope of an outcome; fails the test for any other outcome.
const Envelope& reply_of(const IpcOutcome& outcome);
// The error of an outcome; fails the test for any other outcome.
const qel_exec_proto::IpcError& error_of(const IpcOutcome& outcome);
bool is_ack(const IpcOutcome& outcome);

}  // namespace qel_executor::testing
