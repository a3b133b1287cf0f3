// The undo of an open change, shared by «Выключить» and the disk guard:
// the row is claimed first, so one undo tool call runs per change whoever
// else tries at the same time.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "commands/setup_change/store.hpp"

namespace qel_executor::commands::setup_change::undo {

struct Reverted {
  std::optional<std::string> human_message;
  std::optional<std::string> store_error;  // the server is back, the records are not
};
// Another undoer holds the change, or closed it already.
struct Taken {};
struct ToolFailed {
  ToolFailure error;
  bool closed = false;  // changed since the apply: the row is no longer ours
  std::optional<std::string> store_error;
};
using UndoResult = std::variant<Reverted, Taken, ToolFailed, SetupRefusal>;

asio::awaitable<UndoResult> undo_change(SetupChangeContext& ctx, const SetupStep& step, const SetupChangeRow& row,
                                        const store::SetupTarget& target, std::optional<LocalConsent> consent,
                                        store::ChangeAction action, std::optional<std::string> reason = std::nullopt);

}  // namespace qel_executor::commands::setup_change::undo
