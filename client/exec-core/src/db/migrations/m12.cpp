// The comparison mode of saved reports.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// An event is required for mode 'event' and refused otherwise. IS NOT also gives a true or false
// answer for a NULL mode, where != would give NULL and let the check pass.
extern const std::string_view kScript12 = R"sql(
ALTER TABLE saved_reports ADD COLUMN compare_mode TEXT
  CHECK (compare_mode IS NULL OR (compare_mode IN ('previous', 'event', 'baseline') AND compare_from IS NOT NULL));
ALTER TABLE saved_reports ADD COLUMN compare_event TEXT
  CHECK ((compare_event IS NULL) = (compare_mode IS NOT 'event'));
)sql";

}  // namespace qel_exec_core::db::migrations
