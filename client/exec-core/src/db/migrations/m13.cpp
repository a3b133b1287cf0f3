// Why a knowledge-base write was held back for the user.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

extern const std::string_view kScript13 = R"sql(
ALTER TABLE wiki_proposals ADD COLUMN guard_reason TEXT CHECK (guard_reason IN ('protected', 'destructive'));
)sql";

}  // namespace qel_exec_core::db::migrations
