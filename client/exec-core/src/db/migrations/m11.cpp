// Saved reports.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// Keeps a report with the texts saved beside it, under a name that is not blank. The comparison
// bounds are set together or not at all: a compare_from of 100 with a NULL compare_to gives 0 = 1
// and is refused, while two NULLs pass.
extern const std::string_view kScript11 = R"sql(
CREATE TABLE IF NOT EXISTS saved_reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  infobase TEXT NOT NULL CHECK (length(infobase) > 0),
  period_from INTEGER NOT NULL,
  period_to INTEGER NOT NULL CHECK (period_to > period_from),
  compare_from INTEGER,
  compare_to INTEGER,
  report TEXT NOT NULL,
  report_format INTEGER NOT NULL CHECK (report_format >= 1),
  summary TEXT,
  rules_versions TEXT NOT NULL,
  apdex_targets TEXT NOT NULL,
  chart_points TEXT,
  change_marks TEXT,
  saved_at TEXT NOT NULL,
  CHECK ((compare_from IS NULL) = (compare_to IS NULL)),
  CHECK (compare_to IS NULL OR compare_to > compare_from)
);
)sql";

}  // namespace qel_exec_core::db::migrations
