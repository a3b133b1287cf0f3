// Profile, pseudonym mapping (seven categories), audit journal and a first advisory log.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// The CHECK on profile.id allows a single row. In mapping_aliases the UNIQUE pseudonym turns a
// collision into a constraint error, on which find_or_insert tries another one. The second unique
// index covers hash and category together, so the table itself accepts one value under two
// categories; that a value keeps one pseudonym is the work of the lookup before the insert.
// AUTOINCREMENT never hands out the id of a deleted row again. A file already at version 1 or
// higher does not run this text again, so an edit here reaches new files only.
extern const std::string_view kScript01 = R"sql(
CREATE TABLE IF NOT EXISTS profile (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  tenant_id TEXT NOT NULL,
  ws_endpoint TEXT NOT NULL,
  api_key_alias TEXT NOT NULL,
  extra_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS mapping_aliases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pseudonym TEXT NOT NULL UNIQUE,
  real_value TEXT NOT NULL,
  real_value_hash TEXT NOT NULL,
  category TEXT NOT NULL CHECK (category IN ('user', 'counterparty', 'email', 'phone', 'inn', 'snils', 'passport')),
  related_keys TEXT NOT NULL DEFAULT '[]',
  source TEXT NOT NULL,
  first_seen_at TEXT NOT NULL,
  last_used_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mapping_aliases_hash_category ON mapping_aliases (real_value_hash, category);
CREATE UNIQUE INDEX IF NOT EXISTS uq_mapping_aliases_real_value_category ON mapping_aliases (real_value_hash, category);

CREATE TABLE IF NOT EXISTS audit_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  trace_id TEXT NOT NULL,
  mcp_server TEXT NOT NULL,
  tool_name TEXT NOT NULL,
  args_hash TEXT NOT NULL,
  result_hash TEXT,
  status TEXT NOT NULL,
  duration_ms INTEGER NOT NULL CHECK (duration_ms >= 0),
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_events_trace_id ON audit_events (trace_id);
CREATE INDEX IF NOT EXISTS idx_audit_events_created_at ON audit_events (created_at);

CREATE TABLE IF NOT EXISTS advisory_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  trace_id TEXT,
  source TEXT NOT NULL,
  message TEXT NOT NULL,
  level TEXT NOT NULL CHECK (level IN ('info', 'warn', 'error')),
  attached_pseudonyms TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_advisory_log_trace_id ON advisory_log (trace_id);
CREATE INDEX IF NOT EXISTS idx_advisory_log_created_at ON advisory_log (created_at);
)sql";

}  // namespace qel_exec_core::db::migrations
