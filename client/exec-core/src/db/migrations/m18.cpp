// Sharing of knowledge-base pages starts off: it goes on only when the user
// enables it, and nothing queued before that consent is sent.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// SQLite cannot change a column's default in place, so the one-row table is
// made anew; the queue triggers read it by name and need no change.
extern const std::string_view kScript18 = R"sql(
DROP TABLE wiki_sync_settings;
CREATE TABLE wiki_sync_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0, 1))
);
INSERT INTO wiki_sync_settings (id) VALUES (1);
DELETE FROM wiki_sync_queue;
)sql";

}  // namespace qel_exec_core::db::migrations
