/*
 * Holds the rules for stored setup changes: what a row means, when it blocks a new action, and
 * what must be kept for undo. A row is either applied or unknown, the latter meaning that the
 * outcome of a write was not learned. guard_unknown turns a lookup into a refusal, and
 * unknown_change_expired limits how long an unknown row counts as recent.
 */
#include "qel_executor/setup/records.hpp"

#include <array>

#include "qel_base/rfc3339.hpp"
#include "qel_exec_core/profile_mcp/lookups.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::setup {
namespace {

namespace log = qel_observability;
constexpr std::chrono::seconds kUnknownLifetime{300};

}  // namespace

std::string_view outcome_text(ChangeOutcome outcome) {
  // The enumerator's numeric value is the index, so the order of these texts must follow
  // ChangeOutcome. A new outcome needs its text at the same position and a larger array.
  static constexpr std::array<std::string_view, 10> kTexts = {
      "applied",  "already_applied", "reverted",          "nothing_to_undo", "verified",
      "not_verified", "declined",    "needs_instruction", "unknown",         "failed"};
  return kTexts[static_cast<std::size_t>(outcome)];
}

ChangeState state_of(const SetupChangeRow& row) { return row.unknown ? ChangeState::Unknown : ChangeState::Applied; }

qel_exec_core::db::setup_changes::NewSetupChange new_row(const SetupStep& step, std::string_view target,
                                                         Value undo_args) {
  return {std::string(step.id), std::string(target), std::move(undo_args), std::nullopt};
}

// A database error is passed on as an error. Otherwise the result is a refusal in every case: no
// row means nothing to undo, an unknown row asks for a check first, and an applied row must be
// switched off before it is set up again. The last two carry the row id.
std::expected<SetupRefusal, qel_exec_core::db::ClientDbError> guard_unknown(const ChangeLookup& lookup) {
  if (!lookup) return std::unexpected(lookup.error());
  if (!*lookup) {
    return SetupRefusal{ChangeOutcome::NothingToUndo,
                        "Программа это не настраивала — отменять нечего. Если меняли вручную — отмена по инструкции.",
                        std::nullopt};
  }
  const SetupChangeRow& row = **lookup;
  if (state_of(row) == ChangeState::Unknown) {
    return SetupRefusal{ChangeOutcome::Unknown,
                        "Неизвестно, прошло ли прошлое изменение программы, и прежнего состояния у неё нет. Сначала "
                        "нажмите «Проверить»: до проверки программа не повторит запись и не отменит её.",
                        row.id};
  }
  return SetupRefusal{ChangeOutcome::AlreadyApplied,
                      "Уже настроено программой — сначала «Выключить», если нужно заново.", row.id};
}

// Errs towards expired: an unreadable time counts as old, and so does one in the future, as after
// the clock was set back. Otherwise 299 seconds is still fresh and 300 is expired.
bool unknown_change_expired(const SetupChangeRow& row, std::chrono::system_clock::time_point now) {
  const auto applied = qel_base::rfc3339::parse_time_point(row.applied_at);
  if (!applied) {
    log::warn("qel::setup", "setup change: applied_at unreadable", {{"change", row.id}, {"error", applied.error()}});
    return true;
  }
  const auto elapsed = now - *applied;
  return elapsed >= kUnknownLifetime || elapsed < std::chrono::seconds::zero();
}

Hooked<Value> undo_args_from_answer(const StepActions& actions, const StepContext& ctx, const Value& apply_answer) {
  auto args = actions.undo_args(ctx, apply_answer);
  if (!args) return std::unexpected(args.error());
  // A null earlier state is turned into an error here, so it cannot be stored as if it were usable
  // undo arguments.
  if (args->is_null()) return std::unexpected("правило отмены вернуло пустое прежнее состояние");
  return args;
}

// Works on a copy, so the caller's settings keep the key.
Value settings_without_secret_key(const Value& settings, const std::optional<StepSecretSpec>& secret) {
  Value copy = settings;
  if (copy.is_object() && secret) copy.erase(std::string(secret->profile_key));
  return copy;
}

std::vector<SetupChangeRow> other_open_changes(const std::vector<SetupChangeRow>& open, std::string_view step_id,
                                               std::string_view target) {
  std::vector<SetupChangeRow> others;
  for (const auto& row : open) {
    // Targets are compared with same_id rather than ==, so the notion of an equal id matches the
    // profile code.
    if (row.step_id == step_id && !qel_exec_core::profile_mcp::same_id(row.target, target)) others.push_back(row);
  }
  return others;
}

std::vector<Value> other_profile_before(const std::vector<SetupChangeRow>& open, std::string_view step_id,
                                        std::string_view target) {
  std::vector<Value> before;
  for (const auto& row : other_open_changes(open, step_id, target)) {
    // Rows without a saved profile object are skipped, so the result can be shorter than the list
    // of open changes.
    if (row.profile_before && row.profile_before->is_object()) before.push_back(*row.profile_before);
  }
  return before;
}

}  // namespace qel_executor::setup
