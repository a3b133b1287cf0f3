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
  bool claimed = false;  // an undo of it is under way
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
// Stores the change before its tool runs: state unknown, with the undo
// arguments known so far (JSON null when none), so that a change cut off
// midway still blocks its pair and keeps its way back.
DbResult<SetupChange> record_pending(sqlite3* connection, const qel_platform::Clock& clock,
                                     const NewSetupChange& change);
// Settles a pending change with the tool's answer: applied with these undo
// arguments, or unknown without any (absent or JSON null). False when the
// change is no longer open.
DbResult<bool> complete(sqlite3* connection, std::int64_t id, const std::optional<qel_base::json::Value>& undo_args,
                        const std::optional<qel_base::json::Value>& profile_before);
// Drops a pending change whose tool refused; only a change still unknown.
DbResult<bool> discard_pending(sqlite3* connection, std::int64_t id);

// An undo claims its change before its tool runs, so that two undoers (the
// window and the disk guard, in any process) never run the undo tool twice.
// The change stays open meanwhile: until the tool has answered, the file
// may still be the program's. The claim's text names the undoer and its
// process; none when the change is closed or claimed already.
DbResult<std::optional<std::string>> claim(sqlite3* connection, const qel_platform::Clock& clock, std::int64_t id,
                                           std::string_view owner);
// The claimed change open again (its undo did not happen).
DbResult<bool> release_claim(sqlite3* connection, std::int64_t id, std::string_view claim);
// The claimed change closed for good.
DbResult<bool> close_claim(sqlite3* connection, const qel_platform::Clock& clock, std::int64_t id,
                           std::string_view claim);
// Releases the claims whose process no longer runs; how many.
DbResult<int> release_dead_claims(sqlite3* connection);

// The newest change of the pair, open or reverted.
DbResult<std::optional<std::int64_t>> last_id(sqlite3* connection, std::string_view step_id,
                                              std::string_view target);

}  // namespace qel_exec_core::db::setup_changes
