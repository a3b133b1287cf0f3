// The knowledge-base version cache with its single row.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// The key default and its check hold the table to the row with id 1, and the ignoring insert
// leaves the versions already stored there as they are.
extern const std::string_view kScript06 = R"sql(
CREATE TABLE IF NOT EXISTS kb_version_cache (
  id INTEGER PRIMARY KEY DEFAULT 1 CHECK (id = 1),
  last_known_kb_version INTEGER NOT NULL DEFAULT 0,
  last_seen_at TEXT NOT NULL,
  acknowledged_kb_version INTEGER,
  acknowledged_at TEXT
);
INSERT OR IGNORE INTO kb_version_cache (id, last_known_kb_version, last_seen_at) VALUES (1, 0, '');
)sql";

}  // namespace qel_exec_core::db::migrations
