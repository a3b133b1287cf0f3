// The outcome state of a setup change; existing rows were applied.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

extern const std::string_view kScript09 = R"sql(
ALTER TABLE setup_changes ADD COLUMN state TEXT NOT NULL DEFAULT 'applied' CHECK (state IN ('applied', 'unknown'));
)sql";

}  // namespace qel_exec_core::db::migrations
