// Widens the pseudonym categories from 7 to 15 by rebuilding the table, ids kept.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// The rows are copied into a table with the wider category check, which then takes the old name.
// The copy raises the new table's key counter only to the highest id present, so the old counter
// must be carried over before the drop removes it. With 40 the highest id left and an old counter
// of 57, the update sets 57 and the next row gets 58; where the copy left no counter row, the
// insert supplies one. Indexes go with the dropped table, so they are made again after the rename.
extern const std::string_view kScript04 = R"sql(
PRAGMA foreign_keys = OFF;

CREATE TABLE mapping_aliases_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pseudonym TEXT NOT NULL UNIQUE,
  real_value TEXT NOT NULL,
  real_value_hash TEXT NOT NULL,
  category TEXT NOT NULL CHECK (category IN ('user', 'counterparty', 'email', 'phone', 'inn', 'snils', 'passport', 'ws', 'os_user', 'host', 'ip', 'path', 'sess', 'job', 'args')),
  related_keys TEXT NOT NULL DEFAULT '[]',
  source TEXT NOT NULL,
  first_seen_at TEXT NOT NULL,
  last_used_at TEXT NOT NULL
);
INSERT INTO mapping_aliases_new
  (id, pseudonym, real_value, real_value_hash, category, related_keys, source, first_seen_at, last_used_at)
  SELECT id, pseudonym, real_value, real_value_hash, category, related_keys, source, first_seen_at, last_used_at
  FROM mapping_aliases;
-- Carry the key counter over, so that the number of a row deleted before
-- the rebuild is never given to a new row.
UPDATE sqlite_sequence
  SET seq = max(seq, (SELECT seq FROM sqlite_sequence WHERE name = 'mapping_aliases'))
  WHERE name = 'mapping_aliases_new'
    AND EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'mapping_aliases');
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'mapping_aliases_new', seq FROM sqlite_sequence
  WHERE name = 'mapping_aliases'
    AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'mapping_aliases_new');
DROP TABLE mapping_aliases;
ALTER TABLE mapping_aliases_new RENAME TO mapping_aliases;
CREATE INDEX idx_mapping_aliases_hash_category ON mapping_aliases (real_value_hash, category);
CREATE UNIQUE INDEX uq_mapping_aliases_real_value_category ON mapping_aliases (real_value_hash, category);

PRAGMA foreign_keys = ON;
)sql";

}  // namespace qel_exec_core::db::migrations
