// The journal of settings changes the setup wizard made, with what undoes
// them. A (step, target) pair has at most one open change; reverted rows stay
// as history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_core::db::setup_changes {

struct NewSetupChange {
  std::string step_id;
  std::string target;  // an infobase id, or empty for the whole server
  // The undo tool's arguments; absent or JSON null: the outcome is unknown.
  std::optional<qel_base::json::Value> undo_args;
  // Profile key to its former value (null: the key was absent); absent: the
  // step did not touch the profile.
  std::optional<qel_base::json::Value> profile_before;
};

struct SetupChange {
  std::int64_t id = 0;
  std::string step_id;
  std::string target;
  // JSON null for a change in state unknown; as given in `record`'s result.
  std::optional<qel_base::json::Value> undo_args;
  std::string applied_at;  // "YYYY-MM-DDTHH:MM:SSZ"
  bool unknown = false;
  std::optional<qel_base::json::Value> profile_before;
};

// A second open change of the same pair is refused by the table.
DbResult<SetupChange> record(sqlite3* connection, const qel_platform::Clock& clock, const NewSetupChange& change);
// The open change of the pair; one whose JSON does not read is an error, so a
// broken change blocks its pair until repaired.
DbResult<std::optional<SetupChange>> find_open(sqlite3* connection, std::string_view step_id,
                                               std::string_view target);
// Every open change in id order; one whose JSON does not read is left out
// with a warning.
DbResult<std::vector<SetupChange>> list_open(sqlite3* connection);
// Closes the open change with this id; false when there is none.
DbResult<bool> revert(sqlite3* connection, const qel_platform::Clock& clock, std::int64_t id);
// The newest change of the pair, open or reverted.
DbResult<std::optional<std::int64_t>> last_id(sqlite3* connection, std::string_view step_id,
                                              std::string_view target);

}  // namespace qel_exec_core::db::setup_changes
