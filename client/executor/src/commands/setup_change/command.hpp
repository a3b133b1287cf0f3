// qel/setup.apply, qel/setup.undo and qel/setup.verify: one body over one
// shared engine context, so one of them runs at a time.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/handler.hpp"
#include "commands/setup_change/engine.hpp"
#include "qel_executor/commands/mod.hpp"

namespace qel_executor::commands::setup_change {

enum class Kind { Apply, Undo, Verify };

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(std::shared_ptr<SetupChangeContext> ctx, Kind kind,
                                                          Stamp stamp);

// The window's engine: its gate, the program's metrics and secret stores,
// and a launcher over the shared registry.
std::shared_ptr<SetupChangeContext> window_context(const CommandContext& context);

using HandlerEntries = std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>>;
// qel/setup.needs first, then the three changes over one context.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::setup_change
