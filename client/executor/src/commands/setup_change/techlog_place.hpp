// Where the techlog step's log goes: written into the profile before the
// apply call, and put back after a refused call while the profile still
// shows what this apply wrote.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "commands/setup_change/store.hpp"

namespace qel_executor::commands::setup_change::techlog_place {

struct PlacementRecord {
  std::string tenant_id;
  std::string directory;
  std::optional<Value> previous;  // the former `techlog_dir`; none when absent
};

struct Unchanged {};
using Placement = std::variant<Unchanged, PlacementRecord, SetupRefusal>;

asio::awaitable<Placement> place_techlog_dir(SetupChangeContext& ctx, const StepContext& step_ctx,
                                             const store::SetupTarget& target);

// Appends the rollback sentence to the summary when the restore failed.
asio::awaitable<void> undo_placement(SetupChangeContext& ctx, const PlacementRecord& record,
                                     std::string_view trace_id, std::string& summary);

}  // namespace qel_executor::commands::setup_change::techlog_place
