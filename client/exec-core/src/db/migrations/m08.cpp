// The setup changes journal.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// The partial index allows one open row for a step and target, while reverted rows fall outside it
// and can pile up as history for the same pair.
extern const std::string_view kScript08 = R"sql(
CREATE TABLE IF NOT EXISTS setup_changes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  step_id TEXT NOT NULL CHECK (length(step_id) > 0),
  target TEXT NOT NULL,
  undo_args TEXT NOT NULL,
  applied_at TEXT NOT NULL,
  reverted_at TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS setup_changes_active ON setup_changes (step_id, target) WHERE reverted_at IS NULL;
)sql";

}  // namespace qel_exec_core::db::migrations
