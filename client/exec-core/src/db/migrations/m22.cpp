// Whether a pair hides only where a login place reads it, kept with the
// pair: judging a login from free text asks the dictionaries, microseconds
// a pair, which a large mapping's read at start would pay for every one.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// NULL: not judged yet. Only a login from free text is judged by the
// dictionaries, at its first read; every other pair is known here.
extern const std::string_view kScript22 = R"sql(
ALTER TABLE mapping_aliases ADD COLUMN login_places_only INTEGER;
UPDATE mapping_aliases SET login_places_only = 0
  WHERE source = 'structural' OR category NOT IN ('user', 'os_user');
)sql";

}  // namespace qel_exec_core::db::migrations
