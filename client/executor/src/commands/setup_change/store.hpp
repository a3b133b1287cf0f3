// The engine's records: the change journal (with the write-ahead row and
// the claims of undoers), the capability journal, the timeline moments, the
// metrics-store marks and the resolved target of a request.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/setup_change/engine.hpp"

namespace qel_executor::commands::setup_change::store {

// The request's target as the later calls of the command use it.
struct SetupTarget {
  std::string tenant_id;
  std::string target;
  std::string trace_id;
  std::optional<std::string> db_name;
  std::optional<AdminLogin> admin;
  Value extra = Value::object();     // the profile's `extra` as read
  Value settings = Value::object();  // what the step's servers start with
};

enum class ChangeAction { Apply, Undo, AutoUndo, VerifyManual, VerifyUnknown };

asio::awaitable<std::expected<std::optional<SetupChangeRow>, SetupRefusal>> find_open_change(
    SetupChangeContext& ctx, const SetupStep& step, std::string_view target);
asio::awaitable<std::expected<std::vector<SetupChangeRow>, std::string>> list_open(SetupChangeContext& ctx);

asio::awaitable<std::expected<SetupTarget, SetupRefusal>> load_target(SetupChangeContext& ctx, const SetupStep& step,
                                                                      std::string_view target,
                                                                      std::string_view trace_id);
// Administrator, target and the step secret's alias: what apply and undo use.
asio::awaitable<std::expected<SetupTarget, SetupRefusal>> change_context(SetupChangeContext& ctx,
                                                                         const SetupStep& step,
                                                                         const ChangeRequest& request);

// Whether the latest advisory row of the pair is "installed".
asio::awaitable<bool> read_advisory(SetupChangeContext& ctx, const SetupStep& step, std::string_view target);
asio::awaitable<void> verification_state(SetupChangeContext& ctx, const SetupStep& step, std::string_view target,
                                         bool verified);
asio::awaitable<void> record_moment(SetupChangeContext& ctx, ChangeAction action, const SetupStep& step,
                                    std::string_view target, std::optional<std::int64_t> change_id,
                                    const Value& extra, std::optional<std::string> reason = std::nullopt);
void mark_disk_guard_reopened(SetupChangeContext& ctx);
void mark_techlog_verified(SetupChangeContext& ctx, const SetupStep& step, bool verified);

// Closes an open row; the refusal carries `fallback` when the store fails.
asio::awaitable<std::expected<void, SetupRefusal>> mark_reverted(SetupChangeContext& ctx, const SetupChangeRow& row,
                                                                 std::string_view fallback);

// The write-ahead row of an apply, before its tool runs.
asio::awaitable<std::expected<SetupChangeRow, std::string>> record_pending(SetupChangeContext& ctx,
                                                                         const SetupStep& step,
                                                                         std::string_view target, Value undo_args);
// Drops the write-ahead row of a tool that refused.
asio::awaitable<void> discard_pending(SetupChangeContext& ctx, std::int64_t id);

struct Settled {
  bool marked = false;  // the profile marks went in with the row
  std::optional<std::string> marks_error;
};
// Settles the row with the undo arguments, in one transaction with the
// profile marks when there are any; without marks, or when they fail, the
// row is settled alone. The error: the row could not be settled at all.
asio::awaitable<std::expected<Settled, std::string>> settle(SetupChangeContext& ctx, const SetupStep& step,
                                                            const SetupChangeRow& row, std::optional<Value> undo_args,
                                                            std::optional<Value> marks);

// Takes the open row for this undo; none when another undoer has it.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> claim(SetupChangeContext& ctx,
                                                                            const SetupChangeRow& row);
asio::awaitable<void> release_claim(SetupChangeContext& ctx, const SetupChangeRow& row, const std::string& claim);
// Closes the claimed row and puts the profile values back, in one
// transaction; the error names the store's failure and nothing is closed.
asio::awaitable<std::expected<void, std::string>> close_restoring(SetupChangeContext& ctx, const SetupChangeRow& row,
                                                                  const std::string& claim);

}  // namespace qel_executor::commands::setup_change::store
