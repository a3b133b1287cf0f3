// Access checks of stored accounts.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// Holds the latest result for an infobase and role, since the key leaves room for one row. NOCASE
// makes 'Main' and 'MAIN' the same infobase, but it folds only ASCII letters.
extern const std::string_view kScript15 = R"sql(
CREATE TABLE IF NOT EXISTS access_checks (
  infobase_id TEXT NOT NULL COLLATE NOCASE,
  role TEXT NOT NULL CHECK (role IN ('infobase_admin', 'db')),
  state TEXT NOT NULL CHECK (state IN ('ok', 'no_rights', 'login_failed', 'unverified')),
  account TEXT NOT NULL,
  own INTEGER NOT NULL CHECK (own IN (0, 1)),
  detail TEXT,
  checked_at TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('check', 'collection')),
  PRIMARY KEY (infobase_id, role)
);
)sql";

}  // namespace qel_exec_core::db::migrations
