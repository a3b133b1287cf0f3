// «Настроить»: preparation and consent, the step secret, the log's place,
// the write-ahead row, the apply call, the row settled with the profile
// marks, the moment and the check at once.
#include <fmt/format.h>

#include "commands/setup_change/calls.hpp"
#include "commands/setup_change/flow.hpp"
#include "commands/setup_change/techlog_place.hpp"
#include "qel_base/sha256.hpp"
#include "qel_executor/commands/techlog_dir.hpp"
#include "qel_executor/setup/step_secret.hpp"
#include "qel_observability/log.hpp"

// g++ 12 reports Asio's coroutine frames as freed by a mismatched delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_executor::commands::setup_change {
namespace {

namespace log = qel_observability;
using flow::failed;
using store::SetupTarget;

// Returned with the row's id when the open change is claimed, so the user is told to wait for the
// running undo instead of being shown the text guard_unknown gives for an open change.
constexpr std::string_view kBeingUndone =
    "Программа как раз отменяет это изменение — дождитесь конца отмены и нажмите «Настроить» снова.";
// Shared by two endings of apply after the tool has already succeeded: undo arguments that could
// not be built, where the reason follows a colon, and a row that could not be settled, where a
// full stop follows. That is why the sentence itself ends without punctuation.
constexpr std::string_view kNotSaved =
    "Изменение сделано, но прежнее состояние не сохранилось — «Выключить» не сработает, отменяйте по инструкции";

// An open change blocks a second write; one being undone says so, since
// its file may still be the program's.
ChangeAnswer open_change_answer(SetupChangeRow row) {
  // The row is checked for a claim before it is moved into the lookup below, and both branches
  // report on the change already stored, not on a new one.
  if (row.claimed) return ChangeAnswer{ChangeOutcome::Failed, std::string(kBeingUndone), row.id, std::nullopt};
  return ChangeAnswer::of(*::qel_executor::setup::guard_unknown(::qel_executor::setup::ChangeLookup(std::move(row))));
}

// All three parts come from the same round of prepare, so the consent belongs to exactly these
// arguments and to the context they were built from. Mixing parts of two rounds would run
// something the user did not agree to.
struct Prepared {
  Value apply_args;
  LocalConsent consent;
  StepContext step_ctx;
};

// Refusals that a preparatory call with keep_refusal may record as an answer. An error without a
// code compares unequal to all three, so a true result also means that the code can be
// dereferenced.
bool denial_code(const std::optional<std::string>& code) {
  return code == "QEL_E_AUTH_FAILED" || code == "QEL_E_NOT_CONFIGURED" || code == "QEL_E_PERMISSION_DENIED";
}

// The preparatory calls in order; a refusal ends the apply.
asio::awaitable<std::expected<Value, SetupRefusal>> run_prep_calls(SetupChangeContext& ctx, const SetupStep& step,
                                                                   StepContext& step_ctx, const SetupTarget& target) {
  // The preparatory calls run before ensure_step_secret, which comes after consent, so they get
  // settings without the step's secret key. The apply call later uses the full target settings.
  const Value settings = ::qel_executor::setup::settings_without_secret_key(target.settings, step.secret);
  step_ctx.prep_answers = Value::object();
  // The context is passed to each args hook, so a later call can use what earlier calls stored in
  // prep_answers. The order of prep_calls therefore matters.
  for (const auto& prep : step.actions->prep_calls) {
    auto args = prep.args(step_ctx);
    if (!args) co_return std::unexpected(SetupRefusal{ChangeOutcome::Failed, args.error(), std::nullopt});
    // Null arguments mean the call is not needed this time. Its tool then has no entry in
    // prep_answers, and readers must cope with the missing key.
    if (args->is_null()) continue;
    StepCall call{.mcp_id = std::string(prep.server), .tool = std::string(prep.tool), .arguments = std::move(*args),
                  .settings = settings, .admin = target.admin};
    auto calling = calls::call_tool(ctx, step, std::move(call), target);
    auto answer = co_await std::move(calling);
    if (answer) {
      step_ctx.prep_answers[std::string(prep.tool)] = std::move(*answer);
      continue;
    }
    const ToolFailure& error = answer.error();
    // A kept refusal takes the place of the tool's answer and the loop goes on. With keep_refusal,
    // QEL_E_AUTH_FAILED becomes an object with denied and denied_code under the tool's name;
    // without it, the same code ends the apply with the general "could not prepare" text below.
    if (prep.keep_refusal && denial_code(error.code)) {
      step_ctx.prep_answers[std::string(prep.tool)] = Value{{"denied", error.message}, {"denied_code", *error.code}};
      continue;
    }
    // QEL_E_PERMISSION_DENIED gets here only when the refusal is not kept. These two codes take
    // their outcome and wording from failure_text, while the rest become Failed with the tool's
    // message appended.
    if (error.code == "QEL_E_PERMISSION_DENIED" || error.code == "QEL_E_BSP_VERSION_UNSUPPORTED") {
      co_return std::unexpected(::qel_executor::setup::failure_text(error, ::qel_executor::setup::Phase::Apply));
    }
    co_return std::unexpected(SetupRefusal{
        ChangeOutcome::Failed, "Не удалось подготовить изменение — ничего не меняли: " + error.message, std::nullopt});
  }
  co_return step_ctx.prep_answers;
}

// Calls, arguments and consent, again with a directory the user chose in
// the dialog; a refused directory is asked about again with its reason.
asio::awaitable<std::expected<Prepared, SetupRefusal>> prepare(SetupChangeContext& ctx, const SetupStep& step,
                                                               const ChangeRequest& request,
                                                               const SetupTarget& target) {
  // A working copy, because a directory chosen in the dialog is written into it and must survive
  // into the next round while the caller's request stays as it came.
  Value params = request.params;
  std::optional<std::string> refused_dir;
  std::optional<std::string> refused_reason;
  // Each outer round rebuilds the context, the preparatory answers, the arguments and the consent
  // text from the current params. The loop ends by consent or by a refusal; an accepted directory
  // merely starts another round, so the user is asked again about the arguments that contain it.
  for (;;) {
    StepContext step_ctx{.step = &step, .target = target.target, .params = params, .settings = target.settings};
    auto running = run_prep_calls(ctx, step, step_ctx, target);
    auto answers = co_await std::move(running);
    if (!answers) co_return std::unexpected(std::move(answers.error()));
    auto apply_args = step.actions->apply_args(step_ctx);
    if (!apply_args) co_return std::unexpected(SetupRefusal{ChangeOutcome::Failed, apply_args.error(), std::nullopt});
    auto request_text = ::qel_executor::setup::consent_request(step_ctx, *apply_args, target.db_name);
    if (!request_text) co_return std::unexpected(std::move(request_text.error()));
    bool asked_again = true;
    // The inner loop repeats the question alone, with the same arguments. If D:\a is refused, the
    // dialog comes back with D:\a and the reason; if D:\b is then accepted, asked_again stays
    // false, the inner loop ends and the outer one prepares everything anew for D:\b.
    while (asked_again) {
      asked_again = false;
      // The texts are copied, not moved, since a refused directory makes this run again from the
      // same request_text.
      calls::ConsentAsk ask{.summary = request_text->summary,
                            .title = request_text->title,
                            .tool = std::string(step.actions->apply_tool),
                            .techlog_dir = refused_dir ? refused_dir : request_text->techlog_dir,
                            .techlog_dir_error = refused_reason,
                            .held = request.held};
      auto asking = calls::ask_consent(ctx, step, std::move(ask), target);
      auto consent = co_await std::move(asking);
      if (auto* mark = std::get_if<LocalConsent>(&consent)) {
        co_return Prepared{std::move(*apply_args), std::move(*mark), std::move(step_ctx)};
      }
      if (auto* refusal = std::get_if<SetupRefusal>(&consent)) co_return std::unexpected(std::move(*refusal));
      const std::string chosen = std::get<calls::ChosenDir>(consent).path;
      auto checked = techlog_dir::check_techlog_dir(chosen, target.extra);
      if (!checked) {
        refused_dir = chosen;
        refused_reason = checked.error();
        asked_again = true;
        continue;
      }
      // The value returned by the check goes into params, not the raw choice. The refusal is
      // cleared as well, or the next round would show the old directory and its error.
      params["techlog_dir"] = *checked;
      refused_dir.reset();
      refused_reason.reset();
    }
  }
}

// What the write-ahead row keeps before the tool runs: for the log, the
// way back to the file the server has now.
Value provisional_undo_args(const SetupStep& step, const Prepared& prepared) {
  // Null means the row starts without a way back. That is the case for steps other than techlog,
  // and for techlog when the current file content or the new content is unavailable; the apply
  // goes on regardless.
  if (step.id != "techlog") return nullptr;
  const Value& paths = ::qel_executor::setup::member(prepared.step_ctx.prep_answers, "find_1c_paths");
  const Value& content = ::qel_executor::setup::member(prepared.apply_args, "content");
  if (!paths.is_object() || !paths.contains(flow::kLogcfgContent) || !content.is_string()) return nullptr;
  // Imitates the answer of the apply tool before it exists: the previous content comes from the
  // preparatory call, the hash is computed from the text about to be written. The hook that reads
  // the real answer can then build the undo arguments from this one too.
  const Value predicted{{"previous_content", paths[std::string(flow::kLogcfgContent)]},
                        {"written_sha256", qel_base::sha256::hex_digest(content.get_ref<const std::string&>())}};
  auto args = ::qel_executor::setup::undo_args_from_answer(*step.actions, prepared.step_ctx, predicted);
  return args ? std::move(*args) : Value(nullptr);
}

// What the check adds to the reply: whether it passed, and a remark for the user. The view refers
// to the flow constants, so it outlives the call.
struct CheckNote {
  bool verified = false;
  std::optional<std::string_view> note;
};

// The verdict has priority over the tool's answer. With auth "windows" and no check the result is
// unverified with kWindowsNote; a WindowsAccessOnly verdict gives unverified with kWindowsOnly
// whatever the answer says; a Verified verdict adds kWindowsNote if either side reports Windows.
CheckNote check_note(const std::optional<calls::Verdict>& check, const Value& answer) {
  const bool windows_answer = ::qel_executor::setup::member(answer, "auth") == "windows";
  const std::optional<std::string_view> windows = windows_answer ? std::optional(flow::kWindowsNote) : std::nullopt;
  if (!check) return {false, windows};
  if (const auto* passed = std::get_if<::qel_executor::setup::verdict::Verified>(&check->verdict)) {
    return {true, passed->windows ? std::optional(flow::kWindowsNote) : windows};
  }
  if (std::holds_alternative<::qel_executor::setup::verdict::WindowsAccessOnly>(check->verdict)) return {false, flow::kWindowsOnly};
  return {false, windows};
}

}  // namespace

// Order carries the guarantees here. Whatever can refuse without touching anything comes first,
// then consent, then the secret and the directory, then the pending row, and the tool call last.
// After a successful call no path discards the row, and later troubles change the wording of the
// reply, not the fact that the change was made.
asio::awaitable<ChangeAnswer> apply(SetupChangeContext& ctx, const SetupStep& step, const ChangeRequest& request) {
  const StepActions& actions = *step.actions;
  auto finding = store::find_open_change(ctx, step, request.target);
  auto open = co_await std::move(finding);
  if (!open) co_return ChangeAnswer::of(std::move(open.error()));
  if (*open) co_return open_change_answer(std::move(**open));

  auto loading = store::change_context(ctx, step, request);
  auto target = co_await std::move(loading);
  if (!target) co_return ChangeAnswer::of(std::move(target.error()));
  const auto servers = ::qel_executor::setup::step_secret::step_servers(actions);
  // The keyring is probed before the user is asked, so nobody consents to a change that would stop
  // at the secret. A step that has a secret is refused as well when there is no secret store at
  // all, even if the probe succeeds.
  if (auto probed = ::qel_executor::setup::step_secret::probe_step_keyring(ctx.secrets.get(), target->settings, servers, step.id,
                                                           ::qel_executor::setup::step_secret::kApplyKeyringMessage);
      !probed || (step.secret && !ctx.secrets)) {
    co_return failed(std::string(::qel_executor::setup::step_secret::kApplyKeyringMessage));
  }

  auto preparing = prepare(ctx, step, request, *target);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return ChangeAnswer::of(std::move(prepared.error()));
  // Another operation may have run while the user was asked.
  auto refinding = store::find_open_change(ctx, step, request.target);
  // The first lookup is stale by now: ask_consent lets go of the lock in request.held while the
  // dialog is open, so another apply or undo could have left a row. Without this second look two
  // changes could be open for one target.
  auto reopened = co_await std::move(refinding);
  if (!reopened) co_return ChangeAnswer::of(std::move(reopened.error()));
  if (*reopened) co_return open_change_answer(std::move(**reopened));
  if (step.secret) {
    if (auto ensured = ::qel_executor::setup::step_secret::ensure_step_secret(ctx.secrets.get(), *ctx.random, target->tenant_id, step,
                                                              *step.secret);
        !ensured) {
      co_return failed(std::move(ensured.error()));
    }
  }
  // Set when place_techlog_dir returned a record. Its presence tells the failure paths below that
  // there is a placement to take back; other steps leave it empty.
  std::optional<techlog_place::PlacementRecord> placement;
  if (step.id == "techlog") {
    auto placing = techlog_place::place_techlog_dir(ctx, prepared->step_ctx, *target);
    auto placed = co_await std::move(placing);
    if (auto* refusal = std::get_if<SetupRefusal>(&placed)) co_return ChangeAnswer::of(std::move(*refusal));
    if (auto* record = std::get_if<techlog_place::PlacementRecord>(&placed)) placement = std::move(*record);
  }

  // Stored before the call: a kill during it leaves a row that blocks a
  // second write and keeps the way back.
  auto recording = store::record_pending(ctx, step, request.target, provisional_undo_args(step, *prepared));
  auto pending = co_await std::move(recording);
  // No row means no call, because a change without a record could be neither blocked nor undone
  // later. The directory was placed before this point, so it has to be taken back here.
  if (!pending) {
    std::string summary = "Журнал изменений программы не записался (сбой базы клиента) — ничего не меняли.";
    if (placement) {
      auto undoing = techlog_place::undo_placement(ctx, *placement, request.trace_id, summary);
      co_await std::move(undoing);
    }
    co_return failed(std::move(summary));
  }
  // This call carries the consent and the full settings, which the preparatory calls do not get.
  // The arguments are the very ones the consent text was built from.
  StepCall call{.mcp_id = std::string(actions.server), .tool = std::string(actions.apply_tool),
                .arguments = prepared->apply_args, .settings = target->settings,
                .consent = prepared->consent, .admin = target->admin};
  auto calling = calls::call_tool(ctx, step, std::move(call), *target);
  auto applied = co_await std::move(calling);
  if (!applied) {
    ToolFailure error = applied.error();
    // After a timeout it is unknown whether the tool did its work, so the row stays and blocks a
    // second write, the placement stays, and the outcome is Unknown. For techlog an error without
    // a code is treated alike and relabelled so that failure_text picks the timeout wording. The
    // same codeless error in another step goes on to the discard below.
    if (error.code == "QEL_E_TIMEOUT" || (step.id == "techlog" && !error.code)) {
      error.code = "QEL_E_TIMEOUT";
      if (step.id == "techlog") store::mark_disk_guard_reopened(ctx);
      auto refusal = ::qel_executor::setup::failure_text(error, ::qel_executor::setup::Phase::Apply);
      co_return ChangeAnswer{ChangeOutcome::Unknown, std::move(refusal.summary), pending->id, std::nullopt};
    }
    // A definite refusal: the row is dropped first, otherwise the next apply would meet an open
    // change for something that never happened. Then the placement is undone, with the refusal
    // text passed along.
    auto discarding = store::discard_pending(ctx, pending->id);
    co_await std::move(discarding);
    auto refusal = ::qel_executor::setup::failure_text(error, ::qel_executor::setup::Phase::Apply);
    if (placement) {
      auto undoing = techlog_place::undo_placement(ctx, *placement, request.trace_id, refusal.summary);
      co_await std::move(undoing);
    }
    co_return ChangeAnswer::of(std::move(refusal));
  }
  const Value& answer = *applied;

  // Holds the reply for a change that was made but whose way back was not saved. It is not
  // returned at once because the moment still has to be recorded for a change that is already on
  // the server.
  std::optional<ChangeAnswer> provisional;
  std::optional<std::string> marks_error;
  bool marked = false;
  auto undo_args = ::qel_executor::setup::undo_args_from_answer(actions, prepared->step_ctx, answer);
  if (!undo_args) {
    log::error(kSetupTarget, "setup change: undo args not built", {{"step", step.id}, {"reason", undo_args.error()}});
    auto settling = store::settle(ctx, step, *pending, std::nullopt, std::nullopt);
    co_await std::move(settling);
    provisional = failed(fmt::format("{}: {}", kNotSaved, undo_args.error()));
  } else {
    std::optional<Value> marks;
    // A patch that cannot be built is logged and settle runs without marks, so the undo arguments
    // are saved even when the profile marks are not. The marked flag then comes from settle, not
    // from the patch.
    if (actions.profile_patch) {
      auto patch = actions.profile_patch(prepared->step_ctx);
      if (patch) {
        marks = std::move(*patch);
      } else {
        log::error(kSetupTarget, "setup change: profile marks not built", {{"step", step.id}, {"reason", patch.error()}});
      }
    }
    auto settling = store::settle(ctx, step, *pending, *undo_args, std::move(marks));
    auto settled = co_await std::move(settling);
    if (!settled) {
      provisional = failed(std::string(kNotSaved) + ".");
    } else {
      marked = settled->marked;
      marks_error = settled->marks_error;
    }
  }
  // Runs for the provisional reply too, which is why it stands before the return below.
  auto moment = store::record_moment(ctx, store::ChangeAction::Apply, step, request.target, pending->id, target->extra);
  co_await std::move(moment);
  if (provisional) {
    flow::append(provisional->summary, flow::human_message(answer));
    co_return *provisional;
  }

  // Stays empty when the context could not be reloaded or the check itself failed. In both cases
  // the stored verification state is left alone and the reply says that the result is not visible
  // yet.
  std::optional<calls::Verdict> check;
  std::optional<SetupTarget> reloaded = *target;
  // Written marks mean the profile differs from the target loaded at the start. The cached server
  // is evicted and the context read again, so the check runs with the new settings; with the old
  // ones it could miss the change. If reloading fails the check is skipped, but the change still
  // counts as applied.
  if (marked) {
    auto evicting = ctx.caller->evict_step_server(std::string(actions.server));
    co_await std::move(evicting);
    auto reloading = store::change_context(ctx, step, request);
    auto again = co_await std::move(reloading);
    reloaded = again ? std::optional(std::move(*again)) : std::nullopt;
  }
  if (reloaded) {
    auto checking = calls::verify_call(ctx, step, *reloaded, prepared->step_ctx.prep_answers);
    auto verdict = co_await std::move(checking);
    // A Failed verdict says that the check could not be carried out, not that the setup is wrong,
    // so it must not be stored as a negative result.
    if (!std::holds_alternative<::qel_executor::setup::verdict::Failed>(verdict.verdict)) check = std::move(verdict);
  }
  const auto [verified, note] = check_note(check, answer);
  if (check) {
    auto storing = store::verification_state(ctx, step, request.target, verified);
    co_await std::move(storing);
  }
  // The outcome is Applied whether or not the check passed; verified carries the difference. False
  // covers both a check that did not pass and one that gave no verdict.
  ChangeAnswer reply{ChangeOutcome::Applied,
                     verified ? "Настроено, проверка прошла."
                              : "Настроено. Проверка пока не видит результата — некоторым изменениям нужна минута; "
                                "нажмите «Проверить» позже.",
                     pending->id, verified};
  flow::append(reply.summary, flow::human_message(answer));
  flow::append(reply.summary, note);
  if (marks_error) {
    flow::append(reply.summary, "Отметки о настройке в профиль программы не записались (сбой базы клиента) — "
                                "«Выключить» вернёт прежнее, но профиль о настройке не знает.");
  }
  if (verified) store::mark_techlog_verified(ctx, step, true);
  co_return reply;
}

}  // namespace qel_executor::commands::setup_change

#pragma GCC diagnostic pop
