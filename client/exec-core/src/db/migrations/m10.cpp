// The profile marks a setup change replaced.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

extern const std::string_view kScript10 = R"sql(
ALTER TABLE setup_changes ADD COLUMN profile_before TEXT;
)sql";

}  // namespace qel_exec_core::db::migrations
