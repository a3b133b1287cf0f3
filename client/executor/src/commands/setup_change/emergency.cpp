/*
 * Gives the disk guard a way to undo the techlog setup change on an engine built just for that
 * call. The object from make() opens a fresh context per undo, runs the undo under that context's
 * lock and hands back a UndoOutcome. Inside, the open change is looked up in the database, its
 * target is loaded, a consent is built and the shared undo flow does the work. That flow's result
 * is then translated into the guard's own outcome types, and one log line records how the run
 * ended.
 */
#include "commands/setup_change/emergency.hpp"

#include <fmt/format.h>

#include "commands/handler.hpp"
#include "commands/setup_change/undo.hpp"
#include "qel_executor/setup/emergency.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::setup_change::emergency {
namespace {

namespace log = qel_observability;
namespace undo_outcome = ::qel_executor::collector::disk_guard::undo;
using ::qel_executor::collector::disk_guard::UndoOutcome;

class SwitchOff final : public ::qel_executor::collector::disk_guard::EmergencyUndo {
 public:
  explicit SwitchOff(techlog_switch_off::GuardSetup setup) : setup_(std::move(setup)) {}
  asio::awaitable<UndoOutcome> undo_techlog(std::string reason) override {
    // The context must outlive the undo, which holds it by reference; keeping the pointer in this
    // coroutine's frame and awaiting here guarantees that.
    auto ctx = open_emergency_context(setup_);
    auto running = emergency::undo_techlog(*ctx, std::move(reason));
    co_return co_await std::move(running);
  }

 private:
  techlog_switch_off::GuardSetup setup_;
};

std::int64_t now_seconds(const SetupChangeContext& ctx) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock->now().time_since_epoch()).count();
  return since < 0 ? 0 : since;
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<UndoOutcome> guarded_undo(SetupChangeContext& ctx, const SetupStep& step, const std::string& trace_id,
                                          std::string reason) {
  auto finding = store::find_open_change(ctx, step, "");
  auto open = co_await std::move(finding);
  // A failed lookup and an empty one differ: the first is an error in `open` itself, the second an
  // empty optional inside it, which means there is no change of the program's to undo.
  if (!open) co_return undo_outcome::Failed{open.error().summary};
  if (!*open) co_return undo_outcome::NothingOurs{};
  const SetupChangeRow row = **open;
  // A row marked unknown stops here, before any tool is called, and is reported with its id.
  if (row.unknown) co_return undo_outcome::NoSavedState{row.id};
  // The empty target matches the one used for the lookup, so loading the context skips the search
  // for an infobase. No admin login is passed and `held` stays null.
  const ChangeRequest request{.step_id = std::string(step.id), .target = "", .trace_id = trace_id};
  auto loading = store::change_context(ctx, step, request);
  auto target = co_await std::move(loading);
  if (!target) co_return undo_outcome::Failed{target.error().summary};
  // The consent is made here for the step's undo tool and passed along; this function puts no
  // question to the context's gate.
  auto consent = ::qel_executor::setup::emergency::guard_consent(step, step.actions->undo_tool, "", trace_id, now_seconds(ctx));
  auto undoing = undo::undo_change(ctx, step, row, *target, std::move(consent), store::ChangeAction::AutoUndo,
                                   std::move(reason));
  auto result = co_await std::move(undoing);
  if (std::holds_alternative<undo::Reverted>(result)) co_return undo_outcome::Reverted{row.id};
  // Taken leaves this run nothing to undo, so the guard gets the same answer as for no open
  // change.
  if (std::holds_alternative<undo::Taken>(result)) co_return undo_outcome::NothingOurs{};
  if (auto* refusal = std::get_if<SetupRefusal>(&result)) co_return undo_outcome::Failed{refusal->summary};
  // By elimination the result is ToolFailed here; std::get would throw if the variant gained
  // another alternative that is not handled above.
  const auto& failed = std::get<undo::ToolFailed>(result);
  // Two error codes keep an outcome of their own, with the change id and the tool's message. Other
  // codes fall through to Failed with the text composed for the undo phase.
  if (failed.error.code == "QEL_E_PERMISSION_DENIED") co_return undo_outcome::PermissionDenied{row.id, failed.error.message};
  if (failed.error.code == "QEL_E_CHANGED_SINCE_APPLY") {
    co_return undo_outcome::ChangedSinceApply{row.id, failed.error.message};
  }
  co_return undo_outcome::Failed{::qel_executor::setup::failure_text(failed.error, ::qel_executor::setup::Phase::Undo).summary};
}
#pragma GCC diagnostic pop

}  // namespace

// Fields not set here keep their defaults: `secrets` stays empty, although the launcher receives
// the setup's secrets, and `lock` is new, so it does not exclude operations running on another
// context.
std::shared_ptr<SetupChangeContext> open_emergency_context(const techlog_switch_off::GuardSetup& setup) {
  auto ctx = std::make_shared<SetupChangeContext>();
  ctx->db = setup.db;
  ctx->gate = std::make_shared<confirmation::DenyAllGate>();
  auto launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(setup.registry, setup.secrets);
  ctx->caller = std::make_shared<LauncherToolCaller>(launcher.clone_with_fresh_cache());
  ctx->clock = setup.clock;
  ctx->random = setup.random;
  // The claim on an open change is taken under this name, which tells this engine from the default
  // "window".
  ctx->owner = "disk-guard";
  auto store = qel_metrics_store::MetricsStore::open(setup.data_dir / "metrics.sqlite", {}, setup.clock);
  if (store) {
    ctx->metrics = std::make_shared<collector::update::SharedStore>(std::move(*store));
  } else {
    // A metrics store that fails to open does not stop the undo; the context is returned with
    // `metrics` null, which the store functions check for.
    log::warn(kSetupTarget, "emergency undo: metrics store not opened, no moments",
              {{"error", qel_metrics_store::to_string(store.error())}});
  }
  return ctx;
}

// Runs the undo under the context's lock and logs the outcome, failures included. The time is
// taken before the wait for the lock, so duration_ms covers that wait too.
asio::awaitable<UndoOutcome> undo_techlog(SetupChangeContext& ctx, std::string reason) {
  const auto start = ctx.clock->steady_now();
  std::array<std::uint8_t, 16> bytes{};
  ctx.random->fill(bytes);
  const std::string trace_id = qel_base::Uuid::v4_from_random(bytes).to_string();
  UndoOutcome outcome = undo_outcome::NothingOurs{};
  auto step = ::qel_executor::setup::emergency::find_step("techlog");
  if (!step) {
    outcome = undo_outcome::Failed{step.error()};
  } else {
    auto locking = ctx.lock->lock();
    // `held` lives to the end of this block, so the lock covers the lookup, the tool call and the
    // closing of the change, and is free again before the log line.
    auto held = co_await std::move(locking);
    // `reason` is copied, not moved, because the log line below still needs it.
    auto running = guarded_undo(ctx, *step, trace_id, reason);
    outcome = co_await std::move(running);
  }
  log::info(kSetupTarget, "setup change: emergency undo",
            {{"step", "techlog"}, {"target", ""}, {"trace_id", trace_id}, {"reason", reason},
             {"outcome", debug_form(outcome)}, {"duration_ms", whole_ms(ctx.clock->steady_now() - start)}});
  co_return outcome;
}

// The doubled braces are fmt escapes for single ones, so a Failed with detail x prints as Failed {
// detail: "x" }. Details are put between the quotes as they are, without escaping.
std::string debug_form(const UndoOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, undo_outcome::Reverted>) return fmt::format("Reverted {{ change_id: {} }}", o.change_id);
        if constexpr (std::is_same_v<T, undo_outcome::NothingOurs>) return "NothingOurs";
        if constexpr (std::is_same_v<T, undo_outcome::NoSavedState>) return fmt::format("NoSavedState {{ change_id: {} }}", o.change_id);
        if constexpr (std::is_same_v<T, undo_outcome::PermissionDenied>) {
          return fmt::format("PermissionDenied {{ change_id: {}, detail: \"{}\" }}", o.change_id, o.detail);
        }
        if constexpr (std::is_same_v<T, undo_outcome::ChangedSinceApply>) {
          return fmt::format("ChangedSinceApply {{ change_id: {}, detail: \"{}\" }}", o.change_id, o.detail);
        }
        if constexpr (std::is_same_v<T, undo_outcome::Failed>) return fmt::format("Failed {{ detail: \"{}\" }}", o.detail);
      },
      outcome);
}

}  // namespace qel_executor::commands::setup_change::emergency

namespace qel_executor::commands::techlog_switch_off {

std::shared_ptr<::qel_executor::collector::disk_guard::EmergencyUndo> make(GuardSetup setup) {
  return std::make_shared<setup_change::emergency::SwitchOff>(std::move(setup));
}

}  // namespace qel_executor::commands::techlog_switch_off
