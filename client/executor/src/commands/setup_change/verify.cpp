// «Проверить»: whether a step is in effect, whoever made it, and the
// program's records kept in line with what the check saw.
#include <charconv>

#include "commands/setup_change/calls.hpp"
#include "commands/setup_change/flow.hpp"
#include "qel_exec_history/bsp_history/files.hpp"
#include "qel_exec_history/infobase.hpp"
#include "qel_observability/log.hpp"

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines here for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_executor::commands::setup_change {
namespace {

namespace log = qel_observability;
namespace verdict = ::qel_executor::setup::verdict;
using store::SetupTarget;

// In seconds, as now_seconds counts, and inclusive: an export 7200 seconds old still passes, one
// of 7201 does not.
constexpr std::int64_t kExportFreshFor = 7200;
constexpr std::string_view kPassed = "Проверка прошла: изменение действует.";
constexpr std::string_view kUnmarkFailed =
    "Отметка «неизвестно» не снялась (сбой базы клиента) — нажмите «Проверить» ещё раз.";

// Accepts the whole text or nothing. std::from_chars takes no leading plus, so one is removed
// first: "+15" gives 15, while "15s", an empty text and a number beyond 64 bits give nullopt.
std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A clock set before the epoch reads as 0 instead of a negative time.
std::int64_t now_seconds(const SetupChangeContext& ctx) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock->now().time_since_epoch()).count();
  return since < 0 ? 0 : since;
}

// A missing label, a missing store, a failed read, an absent mark and an unreadable number all
// give nullopt, which leaves the verdict to the export files. The mutex is held in a plain
// function, so no coroutine suspends while holding it.
std::optional<std::int64_t> last_export_mark(SetupChangeContext& ctx, const SetupStep& step, const SetupTarget& target) {
  const auto label = qel_exec_history::infobase_label_of(target.extra, target.target);
  if (!label || !ctx.metrics) return std::nullopt;
  std::lock_guard lock(ctx.metrics->mutex);
  auto value = ctx.metrics->store.meta_get("bsp.history." + label->label + ".last_export");
  if (!value) {
    log::warn(kSetupTarget, "setup change: bsp last export mark not read",
              {{"step", step.id}, {"error", qel_metrics_store::to_string(value.error())}});
    return std::nullopt;
  }
  return *value ? decimal(**value) : std::nullopt;
}

// Checked on this computer: the newest export file or export mark.
std::expected<::qel_executor::setup::VerifyVerdict, SetupRefusal> export_verdict(SetupChangeContext& ctx, const SetupStep& step,
                                                                 const SetupTarget& target) {
  const StepContext view{.step = &step, .target = target.target, .settings = target.settings};
  auto folder = step.actions->output_folder(view);
  if (!folder) return std::unexpected(SetupRefusal{ChangeOutcome::Failed, folder.error(), std::nullopt});
  // Starts from the mark and lets the files raise it: with a mark of 1000 and files of 900 and
  // 1200 the result is 1200. When there is no mark, value_or makes the first file the starting
  // point.
  std::optional<std::int64_t> newest = last_export_mark(ctx, step, target);
  // A folder that is no absolute path on this system is not listed.
  if (std::filesystem::path(*folder).is_absolute()) {
    // A listing that fails is not an error of the check; the mark alone then decides.
    if (auto files = qel_exec_history::bsp_history::files::list_export_files(*folder)) {
      for (const auto& file : *files) newest = std::max(newest.value_or(file.name_time), file.name_time);
    }
  }
  // With neither a mark nor a file the step is not verified, never refused; the only refusal here
  // comes from the output folder.
  if (newest && now_seconds(ctx) - *newest <= kExportFreshFor) return verdict::Verified{};
  return verdict::NotVerified{step.actions->no_output_text ? std::optional(std::string(*step.actions->no_output_text))
                                                           : std::nullopt};
}

// A pass has a note only when it was seen through Windows access; a failed check passes on its own
// reason, if it has one.
std::optional<std::string> note_of(const ::qel_executor::setup::VerifyVerdict& v) {
  if (const auto* passed = std::get_if<verdict::Verified>(&v)) {
    return passed->windows ? std::optional(std::string(flow::kWindowsNote)) : std::nullopt;
  }
  if (std::holds_alternative<verdict::WindowsAccessOnly>(v)) return std::string(flow::kWindowsOnly);
  if (const auto* not_passed = std::get_if<verdict::NotVerified>(&v)) return not_passed->reason;
  return std::nullopt;
}

ChangeAnswer with_note(ChangeAnswer answer, const ::qel_executor::setup::VerifyVerdict& v) {
  flow::append(answer.summary, note_of(v));
  return answer;
}

// The check passes, but the program's own write was not recognised, so the row cannot serve an
// undo and is closed although the change is in effect. The row is closed before the moment is
// recorded: if closing fails, the user presses again and no moment has been written yet.
asio::awaitable<ChangeAnswer> confirmed_unknown(SetupChangeContext& ctx, const SetupStep& step, const SetupTarget& target,
                                                const SetupChangeRow& row, const ::qel_executor::setup::VerifyVerdict& v) {
  store::mark_techlog_verified(ctx, step, true);
  auto closing = store::mark_reverted(ctx, row, kUnmarkFailed);
  auto closed = co_await std::move(closing);
  if (!closed) co_return ChangeAnswer::of(std::move(closed.error()));
  auto reading = store::read_advisory(ctx, step, target.target);
  // A step whose latest advisory already says installed gets no further moment on the timeline.
  if (!co_await std::move(reading)) {
    auto moment = store::record_moment(ctx, store::ChangeAction::VerifyUnknown, step, target.target, row.id, target.extra);
    co_await std::move(moment);
  }
  co_return with_note({ChangeOutcome::Verified,
                       std::string(kPassed) +
                           " Прежнего состояния у программы нет — вернуть как было можно только по инструкции «Как "
                           "отменить».",
                       row.id, std::nullopt},
                      v);
}

// Closing the row is what lets the user start the setup again, so the answer promises that only
// after the store has confirmed it.
asio::awaitable<ChangeAnswer> closed_not_seen(SetupChangeContext& ctx, const SetupChangeRow& row,
                                              const ::qel_executor::setup::VerifyVerdict& v) {
  auto closing = store::mark_reverted(ctx, row, kUnmarkFailed);
  auto closed = co_await std::move(closing);
  if (!closed) co_return ChangeAnswer::of(std::move(closed.error()));
  co_return with_note({ChangeOutcome::NotVerified, "Проверка не видит изменения — оно не прошло. Можно снова «Настроить».",
                       row.id, std::nullopt},
                      v);
}

// A change of unknown result: the file the check reports tells whether the
// program's write is there, and only a write shown absent closes the row.
asio::awaitable<ChangeAnswer> settle_unknown(SetupChangeContext& ctx, const SetupStep& step, const SetupTarget& target,
                                             const SetupChangeRow& row, const calls::Verdict& check) {
  const bool passed = std::holds_alternative<verdict::Verified>(check.verdict);
  // Three states: true when the reported file is the program's write, false when it is shown not
  // to be, nullopt when it cannot be told. Steps judged by their export folder have no answer to
  // compare and so stay at nullopt.
  const std::optional<bool> ours = row.undo_args && !row.undo_args->is_null() && check.answer
                                       ? flow::file_is_ours(*row.undo_args, *check.answer)
                                       : std::nullopt;
  // Comparing the optional with a bool keeps nullopt out of this branch, and out of the `ours ==
  // false` test below.
  if (ours == true) {
    // A step without a patch and a patch that fails are treated alike: no marks, and the row is
    // settled alone.
    auto marks = step.actions->profile_patch
                     ? step.actions->profile_patch(StepContext{.step = &step, .settings = target.settings})
                     : ::qel_executor::setup::Hooked<Value>(std::unexpected(std::string()));
    // The saved arguments go back into the row unchanged, as they are what a later undo sends.
    // This happens even if the check has not passed yet, because the write is there and can be
    // reverted.
    auto settling = store::settle(ctx, step, row, *row.undo_args,
                                  marks ? std::optional(std::move(*marks)) : std::nullopt);
    auto settled = co_await std::move(settling);
    if (!settled) co_return ChangeAnswer::of({ChangeOutcome::Failed, std::string(kUnmarkFailed), std::nullopt});
    if (passed) store::mark_techlog_verified(ctx, step, true);
    co_return with_note(
        {passed ? ChangeOutcome::Verified : ChangeOutcome::NotVerified,
         passed ? std::string(kPassed) + " Запись программы на месте — «Выключить» вернёт как было."
                : std::string("Запись программы на месте, но проверка пока не видит её действия — нажмите «Проверить» "
                              "позже. «Выключить» вернёт как было."),
         row.id, std::nullopt},
        check.verdict);
  }
  // Must stay ahead of the absence test: a change that is in effect would otherwise be reported as
  // not applied when the file is not ours or the time is up.
  if (passed) {
    auto confirming = confirmed_unknown(ctx, step, target, row, check.verdict);
    co_return co_await std::move(confirming);
  }
  // A saved file is kept until the check shows the write absent; a row with
  // nothing saved goes, as any other step's, once its time is up.
  const bool saved = row.undo_args && !row.undo_args->is_null();
  // A techlog row with saved arguments and `ours` at nullopt stays open however old it is; the
  // same row closes at once when `ours` is false. Another step with `ours` at nullopt closes only
  // after unknown_change_expired says so.
  const bool absent = ours == false || (!(step.id == "techlog" && saved) && ::qel_executor::setup::unknown_change_expired(row, ctx.clock->now()));
  if (absent) {
    auto closing = closed_not_seen(ctx, row, check.verdict);
    co_return co_await std::move(closing);
  }
  co_return with_note({ChangeOutcome::Unknown, "Изменения пока не видно — проверьте через пару минут.", row.id,
                       std::nullopt},
                      check.verdict);
}

}  // namespace

// Judges the step first and only then looks at the journal, so a change made by hand can be
// verified too. A row of unknown result is handed to settle_unknown; otherwise the verdict itself
// becomes the answer. Requires step.actions to be set.
asio::awaitable<ChangeAnswer> run_verify(SetupChangeContext& ctx, const SetupStep& step, const ChangeRequest& request) {
  auto loading = store::load_target(ctx, step, request.target, request.trace_id);
  auto target = co_await std::move(loading);
  if (!target) co_return ChangeAnswer::of(std::move(target.error()));

  // `answer` stays empty for steps with an output folder, which are judged on this computer
  // without a tool call.
  calls::Verdict check{verdict::NotVerified{}, std::nullopt};
  if (step.actions->output_folder) {
    auto judged = export_verdict(ctx, step, *target);
    if (!judged) co_return ChangeAnswer::of(std::move(judged.error()));
    check.verdict = std::move(*judged);
  } else {
    auto calling = calls::verify_call(ctx, step, *target, Value::object());
    check = co_await std::move(calling);
    // A check that could not be carried out says nothing about the step, so it returns before the
    // verification state or the journal is touched.
    if (auto* failure = std::get_if<verdict::Failed>(&check.verdict)) co_return ChangeAnswer::of(failure->refusal);
  }
  const bool passed = std::holds_alternative<verdict::Verified>(check.verdict);
  // WindowsAccessOnly counts as not passed here. The negative state is stored before the journal
  // is read, so it is kept even if that read fails.
  if (!passed) {
    auto storing = store::verification_state(ctx, step, request.target, false);
    co_await std::move(storing);
  }
  auto finding = store::find_open_change(ctx, step, request.target);
  auto open = co_await std::move(finding);
  if (!open) co_return ChangeAnswer::of(std::move(open.error()));
  if (*open && (*open)->unknown) {
    auto settling = settle_unknown(ctx, step, *target, **open, check);
    co_return co_await std::move(settling);
  }
  if (std::holds_alternative<verdict::WindowsAccessOnly>(check.verdict)) {
    co_return ChangeAnswer{ChangeOutcome::NotVerified, std::string(flow::kWindowsOnly), std::nullopt, std::nullopt};
  }
  // Past this point the verdict is Verified: failures have returned, and so have the two verdicts
  // that fall short.
  if (const auto* not_passed = std::get_if<verdict::NotVerified>(&check.verdict)) {
    co_return ChangeAnswer{ChangeOutcome::NotVerified,
                           not_passed->reason.value_or("Проверка не прошла: изменения пока не видно."), std::nullopt,
                           std::nullopt};
  }
  // In effect with no open row means the program has no change of its own to point to, so the
  // moment is recorded as manual and without a change id, unless the advisory already says
  // installed.
  if (!*open) {
    auto reading = store::read_advisory(ctx, step, request.target);
    if (!co_await std::move(reading)) {
      auto moment =
          store::record_moment(ctx, store::ChangeAction::VerifyManual, step, request.target, std::nullopt, target->extra);
      co_await std::move(moment);
    }
  }
  // The positive state waits until the journal has been read, so a failed lookup does not leave
  // the step marked as verified.
  auto storing = store::verification_state(ctx, step, request.target, true);
  co_await std::move(storing);
  store::mark_techlog_verified(ctx, step, true);
  co_return with_note({ChangeOutcome::Verified, std::string(kPassed), std::nullopt, std::nullopt}, check.verdict);
}

}  // namespace qel_executor::commands::setup_change

#pragma GCC diagnostic pop
