// «Выключить» and the undo it shares with the disk guard.
#include "commands/setup_change/undo.hpp"

#include <fmt/format.h>

#include "commands/setup_change/calls.hpp"
#include "commands/setup_change/flow.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/setup_changes.hpp"
#include "qel_executor/setup/step_secret.hpp"
#include "qel_observability/log.hpp"

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines here for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_executor::commands::setup_change {
namespace {

namespace log = qel_observability;
using store::SetupTarget;

// When `error` is set, `in_use` says nothing: the state could not be read. Check `error` first, or
// an unread state would pass for an unused secret.
struct SecretUse {
  bool in_use = false;
  std::optional<std::string> error;
};

// Looks for a reason to keep the secret in two places under one lock: the other open changes, then
// the profile's `extra`. Requires step.secret to be set.
asio::awaitable<SecretUse> step_secret_use(SetupChangeContext& ctx, const SetupStep& step, const SetupTarget& target) {
  const std::string alias = ::qel_executor::setup::step_secret::step_secret_alias(target.tenant_id, *step.secret);
  auto guard = co_await ctx.db->lock();
  auto open = qel_exec_core::db::setup_changes::list_open(guard.connection());
  if (!open) co_return SecretUse{false, qel_exec_core::db::to_string(open.error())};
  // Another open change found here is enough on its own; its arguments are not compared with the
  // alias.
  if (!::qel_executor::setup::other_open_changes(*open, step.id, target.target).empty()) co_return SecretUse{true};
  auto row = qel_exec_core::db::profile::load_profile(guard.connection());
  if (!row) co_return SecretUse{false, qel_exec_core::db::to_string(row.error())};
  if (!*row || !(*row)->extra.is_object()) co_return SecretUse{false};
  // Only top-level strings equal to the whole alias count. An alias nested in an object or
  // embedded in a longer string is not found here, so a setting that refers to the secret must
  // hold it as a plain value.
  for (const auto& [key, value] : (*row)->extra.items()) {
    if (value.is_string() && value.get_ref<const std::string&>() == alias) co_return SecretUse{true};
  }
  co_return SecretUse{false};
}

// The step secret goes once nothing names it any more.
asio::awaitable<void> settle_step_secret(SetupChangeContext& ctx, const SetupStep& step, const SetupTarget& target) {
  auto reading = step_secret_use(ctx, step, target);
  // Deletion needs a positive answer that nothing uses the secret, so a failed read keeps it. All
  // outcomes end in the log alone: by now the server is already reverted, and a leftover secret
  // does not turn the undo into a failure.
  const auto use = co_await std::move(reading);
  if (use.error) {
    log::warn(kSetupTarget, "setup change: step secret kept, state not read", {{"step", step.id}, {"error", *use.error}});
  } else if (use.in_use) {
    log::info(kSetupTarget, "setup change: step secret kept, still in use", {{"step", step.id}});
  } else if (!ctx.secrets) {
    log::warn(kSetupTarget, "setup change: no keyring, step secret not deleted", {{"step", step.id}});
  } else {
    const auto entry = ::qel_executor::setup::step_secret::step_secret_entry(target.tenant_id, *step.secret);
    if (auto removed = ctx.secrets->remove(entry.service, entry.account); removed) {
      log::info(kSetupTarget, "setup change: step secret deleted", {{"step", step.id}});
    } else {
      log::warn(kSetupTarget, "setup change: step secret not deleted",
                {{"step", step.id}, {"error", qel_keyring::error_display(removed.error())}});
    }
  }
}

// Closes the claimed row without touching the profile values, unlike store::close_restoring. The
// sense of the result is inverted from the usual one: nullopt means closed, a text is the store's
// error.
asio::awaitable<std::optional<std::string>> close_plain(SetupChangeContext& ctx, const SetupChangeRow& row,
                                                        const std::string& claim) {
  auto guard = co_await ctx.db->lock();
  auto closed = qel_exec_core::db::setup_changes::close_claim(guard.connection(), *ctx.clock, row.id, claim);
  if (closed) co_return std::nullopt;
  log::error(kSetupTarget, "setup change: revert not stored",
             {{"change", row.id}, {"error", qel_exec_core::db::to_string(closed.error())}});
  co_return qel_exec_core::db::to_string(closed.error());
}

}  // namespace

namespace undo {

// Runs claim, tool call, then records, in that order. Once the claim is taken, each path has to
// end with the row closed or the claim released; a path that did neither would leave the change
// held, and later undo attempts would get Taken. Requires step.actions to be set.
asio::awaitable<UndoResult> undo_change(SetupChangeContext& ctx, const SetupStep& step, const SetupChangeRow& row,
                                        const SetupTarget& target, std::optional<LocalConsent> consent,
                                        store::ChangeAction action, std::optional<std::string> reason) {
  const StepActions& actions = *step.actions;
  auto claiming = store::claim(ctx, row);
  auto claimed = co_await std::move(claiming);
  if (!claimed) {
    co_return SetupRefusal{ChangeOutcome::Failed, "Не прочитался список изменений программы — ничего не меняли.",
                           std::nullopt};
  }
  // Two layers are checked: the outer one failing means the journal could not be accessed, the
  // inner one being empty means another undoer was first. In both cases the tool has not run.
  if (!*claimed) co_return Taken{};
  const std::string claim = **claimed;
  // A row without saved arguments sends JSON null instead of leaving the arguments out. The
  // settings go without the step's secret key.
  StepCall call{.mcp_id = std::string(actions.server), .tool = std::string(actions.undo_tool),
                .arguments = row.undo_args.value_or(Value(nullptr)),
                .settings = ::qel_executor::setup::settings_without_secret_key(target.settings, step.secret),
                .consent = std::move(consent), .admin = target.admin};
  auto calling = calls::call_tool(ctx, step, std::move(call), target);
  auto answer = co_await std::move(calling);
  if (!answer) {
    // The setting was altered after the apply, so the saved state no longer fits it. The row is
    // closed without restoring the profile, because nothing was reverted on the server.
    if (answer.error().code == "QEL_E_CHANGED_SINCE_APPLY") {
      auto closing = close_plain(ctx, row, claim);
      auto error = co_await std::move(closing);
      if (error) {
        auto releasing = store::release_claim(ctx, row, claim);
        co_await std::move(releasing);
      }
      // Braced initialisers are evaluated left to right, so `!error` is read before `error` is
      // moved from. Keep this order of fields.
      co_return ToolFailed{answer.error(), !error, std::move(error)};
    }
    // For other tool failures the change is still open, and giving the claim back lets the next
    // attempt take it.
    auto releasing = store::release_claim(ctx, row, claim);
    co_await std::move(releasing);
    co_return ToolFailed{answer.error()};
  }
  // Comes before the records are closed because the server has already been reverted, even if the
  // store fails next.
  store::mark_techlog_verified(ctx, step, false);
  auto restoring = store::close_restoring(ctx, row, claim);
  auto restored = co_await std::move(restoring);
  Reverted reverted{flow::human_message(*answer), std::nullopt};
  if (!restored) {
    // Nothing was closed: the change stays the program's, for another try.
    auto releasing = store::release_claim(ctx, row, claim);
    co_await std::move(releasing);
    reverted.store_error = restored.error();
    // The secret and the timeline are left alone here: the row is still open, and a repeated undo
    // calls the tool again with the same arguments and may need that secret.
    co_return reverted;
  }
  // The profile values have just been put back, while the step's server was started with the
  // settings from before; eviction keeps it from serving later calls with those.
  if (row.profile_before) {
    auto evicting = ctx.caller->evict_step_server(std::string(actions.server));
    co_await std::move(evicting);
  }
  // Has to follow close_restoring: until the former values are back, the profile itself may still
  // name the alias, and the secret would be kept as in use.
  if (step.secret) {
    auto settling = settle_step_secret(ctx, step, target);
    co_await std::move(settling);
  }
  auto moment = store::record_moment(ctx, action, step, target.target, row.id, target.extra, std::move(reason));
  co_await std::move(moment);
  co_return reverted;
}

}  // namespace undo

// Everything that can refuse without the user is checked before consent is asked: the open row,
// the target, the keyring. The consent then goes into the shared undo, and the rest turns its
// result into an answer.
asio::awaitable<ChangeAnswer> run_undo(SetupChangeContext& ctx, const SetupStep& step, const ChangeRequest& request) {
  auto finding = store::find_open_change(ctx, step, request.target);
  auto open = co_await std::move(finding);
  if (!open) co_return ChangeAnswer::of(std::move(open.error()));
  // Without an open row there is nothing to undo, and a row of unknown result is not undone from
  // here either; both get their text from guard_unknown.
  if (!*open || (*open)->unknown) co_return ChangeAnswer::of(*::qel_executor::setup::guard_unknown(::qel_executor::setup::ChangeLookup(*open)));
  const SetupChangeRow row = **open;

  auto loading = store::change_context(ctx, step, request);
  auto target = co_await std::move(loading);
  if (!target) co_return ChangeAnswer::of(std::move(target.error()));
  if (auto probed = ::qel_executor::setup::step_secret::probe_step_keyring(ctx.secrets.get(), target->settings,
                                                           ::qel_executor::setup::step_secret::step_servers(*step.actions), step.id,
                                                           ::qel_executor::setup::step_secret::kUndoKeyringMessage);
      !probed) {
    co_return flow::failed(std::move(probed.error()));
  }
  const std::string summary = ::qel_executor::setup::target_text(
      fmt::format("{}: вернуть как было до нас.\n{}", step.title, step.how_to_undo), target->target, target->extra);
  calls::ConsentAsk ask{.summary = summary, .title = "Вернуть настройку как было",
                        .tool = std::string(step.actions->undo_tool), .undo = true, .held = request.held};
  auto asking = calls::ask_consent(ctx, step, std::move(ask), *target);
  auto consent = co_await std::move(asking);
  if (auto* refusal = std::get_if<SetupRefusal>(&consent)) co_return ChangeAnswer::of(std::move(*refusal));

  auto undoing = undo::undo_change(ctx, step, row, *target, std::get<LocalConsent>(std::move(consent)),
                                   store::ChangeAction::Undo);
  auto result = co_await std::move(undoing);
  if (auto* refusal = std::get_if<SetupRefusal>(&result)) co_return ChangeAnswer::of(std::move(*refusal));
  // Possible although the row was open at the start: no claim is held while the consent question
  // is pending, so the disk guard or a second press may get in first.
  if (std::holds_alternative<undo::Taken>(result)) {
    co_return ChangeAnswer{ChangeOutcome::NothingToUndo,
                           "Изменение уже отменено — программой по кнопке или самой, когда кончалось место на диске.",
                           row.id, std::nullopt};
  }
  if (auto* reverted = std::get_if<undo::Reverted>(&result)) {
    // The server is back but the row is still open with its claim released, which is why the user
    // is told to press the button again.
    if (reverted->store_error) {
      ChangeAnswer answer = flow::failed(
          fmt::format("На сервере возвращено как было до нас, а профиль программы и её журнал изменений не "
                      "обновились (сбой базы клиента: {}) — нажмите «Выключить» ещё раз.",
                      *reverted->store_error),
          row.id);
      flow::append(answer.summary, reverted->human_message);
      co_return answer;
    }
    ChangeAnswer answer{ChangeOutcome::Reverted, "Выключено: возвращено как было до нас.", row.id, std::nullopt};
    flow::append(answer.summary, reverted->human_message);
    co_return answer;
  }
  // The three other alternatives of UndoResult have returned by now, so std::get cannot throw; a
  // new alternative needs a branch above.
  const auto& failed = std::get<undo::ToolFailed>(result);
  if (failed.error.code == "QEL_E_CHANGED_SINCE_APPLY") {
    // `closed` separates two answers to the same tool error: here the row is still counted as the
    // program's, below it no longer is.
    if (!failed.closed) {
      co_return flow::failed(fmt::format(
          "Настройку после нас меняли — вернуть её отменой нельзя, а снять изменение со счёта программы не вышло "
          "(сбой базы клиента). Вернуть как было — вручную, по инструкции «Как отменить». Ответ программы на этом "
          "компьютере: {}",
          failed.error.message));
    }
    co_return ChangeAnswer{ChangeOutcome::NeedsInstruction,
                           fmt::format("Настройку после нас меняли — программа её не трогает и больше не считает своей. "
                                       "Вернуть как было — вручную, по инструкции «Как отменить». Ответ программы на "
                                       "этом компьютере: {}",
                                       failed.error.message),
                           row.id, std::nullopt};
  }
  // Any other tool error leaves the change open and unclaimed, so the undo can be tried again.
  co_return ChangeAnswer::of(::qel_executor::setup::failure_text(failed.error, ::qel_executor::setup::Phase::Undo));
}

}  // namespace qel_executor::commands::setup_change

#pragma GCC diagnostic pop
