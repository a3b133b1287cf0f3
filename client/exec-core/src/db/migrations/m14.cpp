// Capacity forecasts.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// A forecast may have both bounds, only the lower one or neither; an upper bound alone is refused,
// and so is a lower bound above the upper.
extern const std::string_view kScript14 = R"sql(
CREATE TABLE IF NOT EXISTS capacity_forecasts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  saved_at TEXT NOT NULL,
  lower REAL,
  upper REAL,
  max_people REAL NOT NULL CHECK (max_people >= 0),
  stop TEXT NOT NULL,
  window_end INTEGER NOT NULL,
  CHECK (lower IS NOT NULL OR upper IS NULL),
  CHECK (lower IS NULL OR upper IS NULL OR lower <= upper)
);
)sql";

}  // namespace qel_exec_core::db::migrations
