/*
 * Keeps what a setup change leaves behind: its row in the database, the marks in the environment
 * profile, the advisory records and the moments and meta marks in the metrics store. A change is
 * recorded as pending, then settled or discarded; an undo claims it, then closes it with the old
 * profile values restored or releases the claim. Functions that use the database take its lock
 * themselves, so callers should not already hold it. Row and profile failures go back to the
 * caller, while failures to write advisories, moments and meta marks are only logged.
 */
#include "commands/setup_change/store.hpp"

#include <fmt/format.h>

#include "qel_exec_core/db/advisory.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/setup_changes.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_exec_core/profile_mcp/lookups.hpp"
#include "qel_executor/setup/step_secret.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::setup_change::store {
namespace {

namespace log = qel_observability;
namespace db = qel_exec_core::db;
using db::advisory::AdvisoryDecision;

SetupRefusal failed(std::string text) { return {ChangeOutcome::Failed, std::move(text), std::nullopt}; }

std::int64_t now_seconds(const SetupChangeContext& ctx) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock->now().time_since_epoch()).count();
  return since < 0 ? 0 : since;
}

// Both verify actions share one text here; what tells them apart is the moment kind.
std::string_view action_text(ChangeAction action) {
  switch (action) {
    case ChangeAction::Apply: return "apply";
    case ChangeAction::Undo: return "undo";
    case ChangeAction::AutoUndo: return "auto_undo";
    case ChangeAction::VerifyManual:
    case ChangeAction::VerifyUnknown: return "verify";
  }
  return {};
}

// Either undo puts the step back to Proposed, while an apply or a verify of either kind counts as
// Installed. read_advisory later reads this decision back.
AdvisoryDecision decision_of(ChangeAction action) {
  return action == ChangeAction::Undo || action == ChangeAction::AutoUndo ? AdvisoryDecision::Proposed
                                                                          : AdvisoryDecision::Installed;
}

::qel_executor::setup::MomentKind moment_kind(ChangeAction action) {
  switch (action) {
    case ChangeAction::Apply: return ::qel_executor::setup::MomentKind::AppliedWithConsent;
    case ChangeAction::Undo: return ::qel_executor::setup::MomentKind::UndoneByButton;
    case ChangeAction::AutoUndo: return ::qel_executor::setup::MomentKind::EmergencyOff;
    case ChangeAction::VerifyManual: return ::qel_executor::setup::MomentKind::DoneByHand;
    case ChangeAction::VerifyUnknown: return ::qel_executor::setup::MomentKind::UnknownConfirmed;
  }
  return ::qel_executor::setup::MomentKind::AppliedWithConsent;
}

// The first infobase whose id is the target, in any ASCII letter case as
// the merge of a refresh takes ids.
const Value* target_entry(const Value& extra, std::string_view target) {
  namespace profile_mcp = qel_exec_core::profile_mcp;
  return profile_mcp::find_entry_by_id(profile_mcp::entries_of(::qel_executor::setup::member(extra, "infobases")), target);
}

// Finds the profile values saved by another open change of the same step on a different target, so
// that several targets can share one set of marks. settle uses it to choose what to save,
// close_restoring to decide whether to restore.
std::optional<Value> first_other_before(sqlite3* connection, const SetupChangeRow& row) {
  auto open = db::setup_changes::list_open(connection);
  if (!open) return std::nullopt;
  auto others = ::qel_executor::setup::other_profile_before(*open, row.step_id, row.target);
  if (others.empty()) return std::nullopt;
  return std::move(others.front());
}

}  // namespace

// Callers have two things to test: an error is a refusal to show, while a success holding an empty
// optional means no open change for this step and target. A failed release of dead claims does not
// stop the lookup.
asio::awaitable<std::expected<std::optional<SetupChangeRow>, SetupRefusal>> find_open_change(
    SetupChangeContext& ctx, const SetupStep& step, std::string_view target) {
  auto guard = co_await ctx.db->lock();
  // An undo killed midway keeps its claim; another process may have it.
  if (auto released = db::setup_changes::release_dead_claims(guard.connection()); released && *released > 0) {
    log::warn(kSetupTarget, "setup change: claims of a stopped undo released", {{"count", *released}});
  }
  auto found = db::setup_changes::find_open(guard.connection(), step.id, target);
  if (!found) {
    log::warn(kSetupTarget, "setup change: changes not read", {{"step", step.id}, {"error", db::to_string(found.error())}});
    co_return std::unexpected(failed("Не прочитался список изменений программы — ничего не меняли."));
  }
  co_return std::move(*found);
}

// Unlike find_open_change, this releases no stopped claims and returns the database's error text
// instead of a refusal meant for the user.
asio::awaitable<std::expected<std::vector<SetupChangeRow>, std::string>> list_open(SetupChangeContext& ctx) {
  auto guard = co_await ctx.db->lock();
  auto open = db::setup_changes::list_open(guard.connection());
  if (!open) co_return std::unexpected(db::to_string(open.error()));
  co_return std::move(*open);
}

// Builds the target from the stored profile. An unreadable profile, a missing one and an unknown
// infobase are refused with different texts; an empty target skips the infobase search.
asio::awaitable<std::expected<SetupTarget, SetupRefusal>> load_target(SetupChangeContext& ctx, const SetupStep&,
                                                                      std::string_view target,
                                                                      std::string_view trace_id) {
  std::optional<db::profile::ProfileRow> row;
  {
    // The block ends the database lock as soon as the row is copied out; the rest works on that
    // copy.
    auto guard = co_await ctx.db->lock();
    auto loaded = db::profile::load_profile(guard.connection());
    if (!loaded) {
      log::warn(kSetupTarget, "setup change: profile not read", {{"error", db::to_string(loaded.error())}});
      co_return std::unexpected(failed("Профиль среды не прочитался — ничего не меняли."));
    }
    row = std::move(*loaded);
  }
  if (!row) co_return std::unexpected(failed("Профиль среды ещё не собран — сначала пройдите мастер."));
  SetupTarget out{.tenant_id = row->tenant_id, .target = std::string(target), .trace_id = std::string(trace_id)};
  // `extra` stays as the profile has it, while `settings` starts as a copy and then takes the
  // chosen infobase's admin fields, so these do not leak into `extra`.
  out.extra = row->extra;
  out.settings = row->extra;
  if (!target.empty()) {
    const Value* entry = target_entry(row->extra, target);
    if (entry == nullptr) {
      co_return std::unexpected(failed(fmt::format("Базы `{}` нет в профиле — соберите список баз заново.", target)));
    }
    qel_exec_core::profile_mcp::copy_infobase_admin(out.settings, *entry);
    // The steps look the infobase up again by the profile's own spelling.
    out.target = std::string(qel_exec_core::profile_mcp::entry_id(*entry));
  }
  co_return out;
}

asio::awaitable<std::expected<SetupTarget, SetupRefusal>> change_context(SetupChangeContext& ctx,
                                                                         const SetupStep& step,
                                                                         const ChangeRequest& request) {
  // The login is checked before the profile is read, so a refused login costs no database access.
  auto admin = ::qel_executor::setup::admin_credentials(step, request.admin);
  if (!admin) co_return std::unexpected(std::move(admin.error()));
  auto loading = load_target(ctx, step, request.target, request.trace_id);
  auto target = co_await std::move(loading);
  if (!target) co_return target;
  target->admin = std::move(*admin);
  // The alias is bound last because it needs the tenant id and both value sets, which exist only
  // once the target is loaded.
  if (step.secret) ::qel_executor::setup::step_secret::bind_step_secret_alias(target->tenant_id, *step.secret, target->extra, target->settings);
  co_return target;
}

// Only the latest record counts: Installed followed by Proposed gives false. No record and a
// failed read also give false, the latter with a warning.
asio::awaitable<bool> read_advisory(SetupChangeContext& ctx, const SetupStep& step, std::string_view target) {
  auto guard = co_await ctx.db->lock();
  auto latest = db::advisory::latest_for_target(guard.connection(), step.id, target);
  if (!latest) {
    log::warn(kSetupTarget, "setup change: advisory not read", {{"item", step.id}, {"error", db::to_string(latest.error())}});
    co_return false;
  }
  co_return *latest && (*latest)->decision == AdvisoryDecision::Installed;
}

// Stores a verification result for `service_user` only, and only when it differs from the latest
// one. With no record yet, true writes nothing, a first false writes Proposed, a second false
// writes nothing, and a later true writes Installed.
asio::awaitable<void> verification_state(SetupChangeContext& ctx, const SetupStep& step, std::string_view target,
                                         bool verified) {
  if (step.id != "service_user") co_return;
  auto guard = co_await ctx.db->lock();
  auto latest = db::advisory::latest_for_target(guard.connection(), step.id, target);
  if (!latest) {
    log::warn(kSetupTarget, "setup change: verification state not read", {{"error", db::to_string(latest.error())}});
    co_return;
  }
  // A missing record, or one whose context has no boolean `verified`, counts as verified.
  bool current = true;
  if (*latest) {
    const Value& mark = ::qel_executor::setup::member((*latest)->context, "verified");
    if (mark.is_boolean()) current = mark.get<bool>();
  }
  if (current == verified) co_return;
  const db::advisory::NewAdvisoryRecord record{
      std::string(step.id), verified ? AdvisoryDecision::Installed : AdvisoryDecision::Proposed,
      Value{{"step_id", step.id}, {"target", target}, {"action", "verify"}, {"verified", verified}}};
  if (auto stored = db::advisory::record(guard.connection(), *ctx.clock, record); !stored) {
    log::warn(kSetupTarget, "setup change: verification state not stored", {{"error", db::to_string(stored.error())}});
  }
}

// Takes the metrics mutex itself, so it must be called without it. A missing store or a failed
// write is only logged.
void mark_disk_guard_reopened(SetupChangeContext& ctx) {
  if (!ctx.metrics) {
    log::warn(kSetupTarget, "setup change: no metrics store to reopen the disk guard");
    return;
  }
  std::lock_guard lock(ctx.metrics->mutex);
  auto stored = ctx.metrics->store.meta_set("disk_guard.reopened_at", std::to_string(now_seconds(ctx)));
  if (stored) {
    log::info(kSetupTarget, "setup change: techlog on again; disk guard will forget an earlier episode");
  } else {
    log::warn(kSetupTarget, "setup change: disk guard reopen time not stored",
              {{"error", qel_metrics_store::to_string(stored.error())}});
  }
}

// Writes the moment to the metrics store and the advisory to the database. These are separate
// writes, so one can succeed without the other, and neither failure reaches the caller.
asio::awaitable<void> record_moment(SetupChangeContext& ctx, ChangeAction action, const SetupStep& step,
                                    std::string_view target, std::optional<std::int64_t> change_id,
                                    const Value& extra, std::optional<std::string> reason) {
  const auto moment = ::qel_executor::setup::moment_text(moment_kind(action), step, target, reason, extra, now_seconds(ctx));
  if (ctx.metrics) {
    // The mutex is held for this branch only. It has to be free before mark_disk_guard_reopened
    // locks it again, and before the co_await below, where the coroutine may suspend.
    std::lock_guard lock(ctx.metrics->mutex);
    if (auto written = qel_metrics_store::moments::write_moments(ctx.metrics->store, std::span(&moment, 1)); !written) {
      log::warn(kSetupTarget, "setup change: moment not stored", {{"error", qel_metrics_store::to_string(written.error())}});
    }
  } else {
    log::warn(kSetupTarget, "setup change: no metrics store for the moment", {{"title", moment.title}});
  }
  Value context{{"step_id", step.id},
                {"target", target},
                {"action", action_text(action)},
                {"change_id", change_id ? Value(*change_id) : Value(nullptr)}};
  // An automatic undo's context has a `reason` key even when none was given; then it is empty
  // text.
  if (action == ChangeAction::AutoUndo) context["reason"] = reason.value_or("");
  // Applies and verifies of techlog reach this mark, undos do not, since decision_of gives
  // Proposed for them.
  if (decision_of(action) == AdvisoryDecision::Installed && step.id == "techlog") mark_disk_guard_reopened(ctx);
  auto guard = co_await ctx.db->lock();
  const db::advisory::NewAdvisoryRecord record{std::string(step.id), decision_of(action), std::move(context)};
  if (auto stored = db::advisory::record(guard.connection(), *ctx.clock, record); !stored) {
    log::warn(kSetupTarget, "setup change: advisory not stored", {{"item", step.id}, {"error", db::to_string(stored.error())}});
  }
}

// Sets the time of the check or deletes the mark, so a failed check also wipes an earlier success.
// Other steps and a context without metrics are skipped silently.
void mark_techlog_verified(SetupChangeContext& ctx, const SetupStep& step, bool verified) {
  if (step.id != "techlog" || !ctx.metrics) return;
  std::lock_guard lock(ctx.metrics->mutex);
  auto& metrics = ctx.metrics->store;
  auto written = verified ? metrics.meta_set("techlog.setup.verified_at", std::to_string(now_seconds(ctx)))
                          : metrics.meta_delete("techlog.setup.verified_at");
  if (!written) {
    log::warn(kSetupTarget, "setup change: techlog verified mark not updated",
              {{"step", step.id}, {"verified", verified}, {"error", qel_metrics_store::to_string(written.error())}});
  }
}

// Marks the row reverted without needing a claim and without restoring profile values;
// close_restoring does both. On a database error the caller's `fallback` becomes the refusal's
// text and the details go to the log.
asio::awaitable<std::expected<void, SetupRefusal>> mark_reverted(SetupChangeContext& ctx, const SetupChangeRow& row,
                                                                 std::string_view fallback) {
  auto guard = co_await ctx.db->lock();
  auto reverted = db::setup_changes::revert(guard.connection(), *ctx.clock, row.id);
  if (!reverted) {
    log::error(kSetupTarget, "setup change: revert not stored", {{"change", row.id}, {"error", db::to_string(reverted.error())}});
    co_return std::unexpected(failed(std::string(fallback)));
  }
  co_return std::expected<void, SetupRefusal>();
}

// Returns the row as stored, not the one built here; its id is what settle, discard_pending and
// claim work on afterwards.
asio::awaitable<std::expected<SetupChangeRow, std::string>> record_pending(SetupChangeContext& ctx,
                                                                         const SetupStep& step,
                                                                         std::string_view target, Value undo_args) {
  auto guard = co_await ctx.db->lock();
  auto stored = db::setup_changes::record_pending(guard.connection(), *ctx.clock,
                                                  ::qel_executor::setup::new_row(step, target, std::move(undo_args)));
  if (!stored) {
    log::error(kSetupTarget, "setup change: not stored", {{"step", step.id}, {"error", db::to_string(stored.error())}});
    co_return std::unexpected(db::to_string(stored.error()));
  }
  co_return std::move(*stored);
}

// Drops a pending change by its id. A failure is only logged, so the caller cannot tell that the
// row is still there.
asio::awaitable<void> discard_pending(SetupChangeContext& ctx, std::int64_t id) {
  auto guard = co_await ctx.db->lock();
  if (auto dropped = db::setup_changes::discard_pending(guard.connection(), id); !dropped) {
    log::error(kSetupTarget, "setup change: refused change not dropped", {{"change", id}, {"error", db::to_string(dropped.error())}});
  }
}

// Completes a pending change, if possible together with its profile marks. When the marks cannot
// be set, the change is still completed without them and `marks_error` says why, so a success with
// `marked` false is a normal result. An error means the change itself was not completed.
asio::awaitable<std::expected<Settled, std::string>> settle(SetupChangeContext& ctx, const SetupStep& step,
                                                            const SetupChangeRow& row, std::optional<Value> undo_args,
                                                            std::optional<Value> marks) {
  auto guard = co_await ctx.db->lock();
  sqlite3* connection = guard.connection();
  Settled settled;
  if (marks) {
    // The transaction belongs to this lambda, so it has ended before the fallback below uses the
    // same connection. Marks and completion are committed together or not at all.
    auto marked = [&]() -> db::DbResult<bool> {
      auto transaction = db::Transaction::begin(connection);
      if (!transaction) return std::unexpected(std::move(transaction.error()));
      auto previous = db::profile::merge_extra(connection, *ctx.clock, *marks);
      if (!previous) return std::unexpected(std::move(previous.error()));
      // The oldest values must survive when targets share marks. If a mark was 1, base A sets it
      // to 2 and saves 1. Base B then finds 2 as the previous value, but takes the 1 that A saved,
      // so undoing A and then B still ends at 1.
      auto before = first_other_before(connection, row).value_or(std::move(*previous));
      auto completed = db::setup_changes::complete(connection, row.id, undo_args, before);
      // Returning before the commit leaves the marks unset as well when the row is no longer open.
      if (!completed || !*completed) return completed;
      if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
      return true;
    }();
    if (marked && *marked) {
      log::info(kSetupTarget, "setup change: profile marked", {{"step", step.id}, {"change", row.id}});
      settled.marked = true;
      co_return settled;
    }
    // An error and a plain false are told apart here: false means the row was no longer open. The
    // attempt below then meets the same state and returns it as an error.
    settled.marks_error = marked ? std::string("the change is no longer open") : db::to_string(marked.error());
    log::error(kSetupTarget, "setup change: profile marks not set", {{"step", step.id}, {"error", *settled.marks_error}});
  }
  // No earlier profile values are saved on this path, because no marks were set; a later undo then
  // has none to restore.
  auto completed = db::setup_changes::complete(connection, row.id, undo_args, std::nullopt);
  if (!completed) {
    log::error(kSetupTarget, "setup change: not stored", {{"step", step.id}, {"error", db::to_string(completed.error())}});
    co_return std::unexpected(db::to_string(completed.error()));
  }
  if (!*completed) co_return std::unexpected(std::string("the change is no longer open"));
  co_return settled;
}

// There are three results: an error when the database fails, an empty optional when no claim was
// obtained, and the claim's text. That text has to be kept, since release_claim and
// close_restoring both ask for it.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> claim(SetupChangeContext& ctx,
                                                                            const SetupChangeRow& row) {
  auto guard = co_await ctx.db->lock();
  auto claimed = db::setup_changes::claim(guard.connection(), *ctx.clock, row.id, ctx.owner);
  if (!claimed) {
    log::warn(kSetupTarget, "setup change: change not claimed", {{"change", row.id}, {"error", db::to_string(claimed.error())}});
    co_return std::unexpected(db::to_string(claimed.error()));
  }
  co_return std::move(*claimed);
}

// Gives the change back when an undo does not go through. Both the row id and the claim text are
// passed, so the release is tied to this claim and not just to the row.
asio::awaitable<void> release_claim(SetupChangeContext& ctx, const SetupChangeRow& row, const std::string& claim) {
  auto guard = co_await ctx.db->lock();
  if (auto released = db::setup_changes::release_claim(guard.connection(), row.id, claim); !released) {
    log::error(kSetupTarget, "setup change: claim not released",
               {{"change", row.id}, {"error", db::to_string(released.error())}});
  }
}

// Ends an undo: closes the claimed change and puts the saved profile values back in one
// transaction. If either step or the commit fails, the caller gets an error and neither is
// committed.
asio::awaitable<std::expected<void, std::string>> close_restoring(SetupChangeContext& ctx, const SetupChangeRow& row,
                                                                  const std::string& claim) {
  auto guard = co_await ctx.db->lock();
  sqlite3* connection = guard.connection();
  auto restored = [&]() -> db::DbResult<bool> {
    auto transaction = db::Transaction::begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Closing comes first, so that without a valid claim the function leaves before it touches the
    // profile.
    auto closed = db::setup_changes::close_claim(connection, *ctx.clock, row.id, claim);
    if (!closed || !*closed) return closed;
    // Another target still relies on the values the apply set.
    if (row.profile_before && row.profile_before->is_object() && !first_other_before(connection, row)) {
      // With bases A and B open, undoing A skips this merge because B is still found; undoing B
      // finds no other and restores. A row without saved values, or with something other than an
      // object, is closed with the profile left alone.
      if (auto merged = db::profile::merge_extra(connection, *ctx.clock, *row.profile_before); !merged) {
        return std::unexpected(std::move(merged.error()));
      }
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return true;
  }();
  if (restored && *restored) co_return std::expected<void, std::string>();
  // As in settle, false and a database error get different texts; here false means the claim did
  // not match.
  std::string error = restored ? std::string("the change was not claimed by this undo") : db::to_string(restored.error());
  log::error(kSetupTarget, "setup change: profile marks not restored", {{"change", row.id}, {"error", error}});
  co_return std::unexpected(std::move(error));
}

}  // namespace qel_executor::commands::setup_change::store
