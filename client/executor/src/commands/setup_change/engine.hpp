// The setup change engine: its context, shared by the window's three setup
// commands (and built apart for the disk guard), the tool caller the steps
// reach their servers through, and the apply, undo and verify flows.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/tool_invoke.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_executor/setup/catalogue.hpp"
#include "qel_executor/setup/messages.hpp"
#include "qel_executor/setup/records.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_executor::commands::setup_change {

namespace asio = boost::asio;
using qel_exec_core::tool_invoke::LocalConsent;
using ::qel_executor::setup::AdminLogin;
using ::qel_executor::setup::ChangeOutcome;
using ::qel_executor::setup::SetupChangeRow;
using ::qel_executor::setup::SetupRefusal;
using ::qel_executor::setup::SetupStep;
using ::qel_executor::setup::StepActions;
using ::qel_executor::setup::StepContext;
using ::qel_executor::setup::ToolFailure;
using ::qel_executor::setup::Value;

inline constexpr std::string_view kSetupTarget = "qel::setup";

// What every setup operation answers; `verified` only after an apply's check.
struct ChangeAnswer {
  ChangeOutcome outcome = ChangeOutcome::Failed;
  std::string summary;
  std::optional<std::int64_t> change_id;
  std::optional<bool> verified;
  static ChangeAnswer of(SetupRefusal refusal) {
    return {refusal.outcome, std::move(refusal.summary), refusal.change_id, std::nullopt};
  }
};

// {outcome, summary, change_id, verified}.
Value reply_payload(const ChangeAnswer& answer);

// One call of a step's tool.
struct StepCall {
  std::string mcp_id;
  std::string tool;
  Value arguments;
  Value settings;  // what the server starts with
  std::optional<LocalConsent> consent;
  std::optional<AdminLogin> admin;  // a secret: never logged
};
using CallResult = std::expected<Value, ToolFailure>;

class SetupToolCaller {
 public:
  virtual ~SetupToolCaller() = default;
  virtual asio::awaitable<CallResult> call_step_tool(StepCall call) = 0;
  virtual asio::awaitable<void> evict_step_server(std::string mcp_id) = 0;
};

inline constexpr std::chrono::seconds kStepCallLimit{60};

// A process of its own for every call (a launcher copy with a fresh cache),
// cut at the limit; every failure becomes one ToolFailure.
class LauncherToolCaller final : public SetupToolCaller {
 public:
  explicit LauncherToolCaller(qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher,
                              std::chrono::nanoseconds limit = kStepCallLimit)
      : launcher_(std::move(launcher)), limit_(limit) {}
  asio::awaitable<CallResult> call_step_tool(StepCall call) override;
  asio::awaitable<void> evict_step_server(std::string mcp_id) override;

 private:
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher_;
  std::chrono::nanoseconds limit_;
};

// The failure of a call the launcher could not make or the server refused.
ToolFailure failure_of(const qel_exec_launcher::local_mcp_launcher::launch_spec::LaunchError& error);

// One operation of a context at a time, taken in arrival order.
class SetupLock {
 public:
  class Guard {
   public:
    explicit Guard(SetupLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_ != nullptr) lock_->slot_.try_receive([](boost::system::error_code) {});
    }

   private:
    SetupLock* lock_;
  };
  asio::awaitable<Guard> lock();

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_{asio::system_executor(), 1};
};

// The setup lock as one request holds it: let go while the user is asked,
// so that the wait for an answer blocks no other setup operation.
class HeldLock {
 public:
  explicit HeldLock(SetupLock& lock) : lock_(&lock) {}
  asio::awaitable<void> take();
  void let_go() { guard_.reset(); }

 private:
  SetupLock* lock_;
  std::optional<SetupLock::Guard> guard_;
};

struct SetupChangeContext {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<confirmation::ConfirmationGate> gate;
  std::shared_ptr<SetupToolCaller> caller;
  std::shared_ptr<collector::update::SharedStore> metrics;  // none: no moments, no meta marks
  qel_keyring::SecretStoreHandle secrets;                   // none: no step secrets
  std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  std::shared_ptr<qel_platform::Random> random = qel_platform::system_random();
  std::shared_ptr<SetupLock> lock = std::make_shared<SetupLock>();
  // Names this engine in the claims it takes on open changes.
  std::string owner = "window";
};

// What the three commands hand to the flows.
struct ChangeRequest {
  std::string step_id;
  std::string target;
  std::string trace_id;
  std::optional<AdminLogin> admin;
  Value params = Value::object();
  // The command's hold of the setup lock; none where nothing else waits.
  HeldLock* held = nullptr;
};

asio::awaitable<ChangeAnswer> apply(SetupChangeContext& ctx, const SetupStep& step, const ChangeRequest& request);
asio::awaitable<ChangeAnswer> run_undo(SetupChangeContext& ctx, const SetupStep& step, const ChangeRequest& request);
asio::awaitable<ChangeAnswer> run_verify(SetupChangeContext& ctx, const SetupStep& step,
                                         const ChangeRequest& request);

}  // namespace qel_executor::commands::setup_change
