// The advisory log in its final form; the first one never held rows.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

extern const std::string_view kScript02 = R"sql(
DROP INDEX IF EXISTS idx_advisory_log_trace_id;
DROP INDEX IF EXISTS idx_advisory_log_created_at;
DROP TABLE IF EXISTS advisory_log;

CREATE TABLE IF NOT EXISTS advisory_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  capability TEXT NOT NULL,
  decision TEXT NOT NULL CHECK (decision IN ('proposed', 'declined', 'installed')),
  context TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_advisory_log_capability_created_at ON advisory_log (capability, created_at DESC);
)sql";

}  // namespace qel_exec_core::db::migrations
