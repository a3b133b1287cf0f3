// The setup change journal as the wizard reads it: outcomes, the refusals
// an open change causes, the rule that retires a change of unknown result
// and the other open changes of a step.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/db/setup_changes.hpp"
#include "qel_executor/setup/catalogue.hpp"

namespace qel_executor::setup {

enum class ChangeOutcome {
  Applied,
  AlreadyApplied,
  Reverted,
  NothingToUndo,
  Verified,
  NotVerified,
  Declined,
  NeedsInstruction,
  Unknown,
  Failed,
};

// As replies write it: "applied", "already_applied", …
std::string_view outcome_text(ChangeOutcome outcome);

// An answer that ends an operation without an IPC error; `verified` null.
struct SetupRefusal {
  ChangeOutcome outcome = ChangeOutcome::Failed;
  std::string summary;
  std::optional<std::int64_t> change_id;
  friend bool operator==(const SetupRefusal&, const SetupRefusal&) = default;
};

using SetupChangeRow = qel_exec_core::db::setup_changes::SetupChange;
using ChangeLookup = qel_exec_core::db::DbResult<std::optional<SetupChangeRow>>;

enum class ChangeState { Applied, Unknown };
ChangeState state_of(const SetupChangeRow& row);

qel_exec_core::db::setup_changes::NewSetupChange new_row(const SetupStep& step, std::string_view target,
                                                         Value undo_args);

// The refusal an existing row, or its absence, causes; a database error
// passes through.
std::expected<SetupRefusal, qel_exec_core::db::ClientDbError> guard_unknown(const ChangeLookup& lookup);

// 300 s or more ago, in the future, or unreadable (logged).
bool unknown_change_expired(const SetupChangeRow& row, std::chrono::system_clock::time_point now);

// The step's undo hook on the apply answer; null is refused.
Hooked<Value> undo_args_from_answer(const StepActions& actions, const StepContext& ctx, const Value& apply_answer);

// A copy without the secret's profile key, for calls that need no secret.
Value settings_without_secret_key(const Value& settings, const std::optional<StepSecretSpec>& secret);

// Of the open rows (in id order), those of the step on any other target.
std::vector<SetupChangeRow> other_open_changes(const std::vector<SetupChangeRow>& open, std::string_view step_id,
                                               std::string_view target);
// Their `profile_before` objects, rows without one skipped.
std::vector<Value> other_profile_before(const std::vector<SetupChangeRow>& open, std::string_view step_id,
                                        std::string_view target);

}  // namespace qel_executor::setup
