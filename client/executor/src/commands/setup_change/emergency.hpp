// The engine the disk guard's emergency undo runs on, and that undo.
#pragma once

#include <memory>
#include <string>

#include "commands/setup_change/engine.hpp"
#include "qel_executor/collector/disk_guard/guard.hpp"
#include "qel_executor/commands/techlog_switch_off.hpp"

namespace qel_executor::commands::setup_change::emergency {

// The deny-all gate, a launcher of its own with a fresh process cache, no
// secret store; without a metrics store when it does not open (logged).
std::shared_ptr<SetupChangeContext> open_emergency_context(const techlog_switch_off::GuardSetup& setup);

asio::awaitable<::qel_executor::collector::disk_guard::UndoOutcome> undo_techlog(SetupChangeContext& ctx, std::string reason);

// "Reverted { change_id: 7 }", "NothingOurs", …
std::string debug_form(const ::qel_executor::collector::disk_guard::UndoOutcome& outcome);

}  // namespace qel_executor::commands::setup_change::emergency
