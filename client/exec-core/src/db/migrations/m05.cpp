// Decision details of applied knowledge-base changes.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

extern const std::string_view kScript05 = R"sql(
ALTER TABLE wiki_changes ADD COLUMN significance TEXT;
ALTER TABLE wiki_changes ADD COLUMN confidence TEXT;
ALTER TABLE wiki_changes ADD COLUMN auto_decision TEXT;
)sql";

}  // namespace qel_exec_core::db::migrations
