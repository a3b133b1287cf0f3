// The knowledge base: pages, links, entities, proposals, changes and the full-text index.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// wiki_pages_fts keeps only the index and reads title and body_compiled from wiki_pages by rowid,
// so the three triggers must keep both in step. The 'delete' command needs exactly the values that
// were indexed, which is why the triggers pass the old row; other text would leave stale entries.
// An update therefore removes the old entry before adding the new one. With foreign keys on,
// deleting a page takes its links along, but is refused while another page names it as parent or
// an entity names it in first_seen_in_chunk.
extern const std::string_view kScript03 = R"sql(
CREATE TABLE IF NOT EXISTS wiki_pages (
  id TEXT NOT NULL PRIMARY KEY,
  concept_id TEXT NOT NULL,
  layer TEXT NOT NULL CHECK (layer IN ('reference', 'pattern', 'approach', 'capability_advisory')),
  title TEXT NOT NULL,
  body_compiled TEXT NOT NULL,
  body_timeline TEXT NOT NULL DEFAULT '',
  body_natural TEXT,
  body_code TEXT,
  parent_id TEXT REFERENCES wiki_pages (id),
  tags TEXT NOT NULL DEFAULT '',
  applies_to_skills TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('active', 'deprecated', 'review')),
  protected INTEGER NOT NULL DEFAULT 0 CHECK (protected IN (0, 1)),
  version INTEGER NOT NULL DEFAULT 1,
  last_validated TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wiki_pages_concept_id ON wiki_pages (concept_id);
CREATE INDEX IF NOT EXISTS idx_wiki_pages_layer ON wiki_pages (layer);
CREATE INDEX IF NOT EXISTS idx_wiki_pages_status_active ON wiki_pages (status) WHERE status = 'active';
CREATE INDEX IF NOT EXISTS idx_wiki_pages_last_validated ON wiki_pages (last_validated);

CREATE TABLE IF NOT EXISTS wiki_links (
  from_id TEXT NOT NULL REFERENCES wiki_pages (id) ON DELETE CASCADE,
  to_id TEXT NOT NULL REFERENCES wiki_pages (id) ON DELETE CASCADE,
  link_type TEXT NOT NULL DEFAULT 'related',
  weight REAL NOT NULL DEFAULT 1.0,
  source_extraction TEXT NOT NULL CHECK (source_extraction IN ('manual', 'regex_auto', 'llm_suggest')),
  PRIMARY KEY (from_id, to_id, link_type)
);
CREATE INDEX IF NOT EXISTS idx_wiki_links_to_id ON wiki_links (to_id);

CREATE TABLE IF NOT EXISTS wiki_entities (
  id TEXT NOT NULL PRIMARY KEY,
  entity_type TEXT NOT NULL,
  canonical_name TEXT NOT NULL,
  aliases TEXT NOT NULL DEFAULT '',
  parent_entity_id TEXT REFERENCES wiki_entities (id),
  metadata TEXT NOT NULL DEFAULT '{}',
  first_seen_in_chunk TEXT REFERENCES wiki_pages (id),
  created_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS uq_wiki_entities_type_canonical ON wiki_entities (entity_type, canonical_name);
CREATE INDEX IF NOT EXISTS idx_wiki_entities_entity_type ON wiki_entities (entity_type);

CREATE TABLE IF NOT EXISTS wiki_proposals (
  id TEXT NOT NULL PRIMARY KEY,
  proposal_kind TEXT NOT NULL CHECK (proposal_kind IN ('create', 'update')),
  target_page_id TEXT NOT NULL,
  diff TEXT NOT NULL,
  significance TEXT NOT NULL CHECK (significance IN ('low', 'medium', 'high')),
  confidence TEXT NOT NULL CHECK (confidence IN ('low', 'medium', 'high')),
  status TEXT NOT NULL CHECK (status IN ('pending', 'applied', 'rejected', 'expired')),
  important INTEGER NOT NULL DEFAULT 0 CHECK (important IN (0, 1)),
  source_trace_id TEXT,
  created_at TEXT NOT NULL,
  resolved_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_wiki_proposals_status_created ON wiki_proposals (status, created_at);
CREATE INDEX IF NOT EXISTS idx_wiki_proposals_target_page ON wiki_proposals (target_page_id, status);

CREATE TABLE IF NOT EXISTS wiki_changes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  page_id TEXT NOT NULL,
  change_kind TEXT NOT NULL CHECK (change_kind IN ('create', 'update', 'delete')),
  payload_before TEXT,
  payload_after TEXT,
  proposal_id TEXT REFERENCES wiki_proposals (id),
  actor TEXT NOT NULL,
  trace_id TEXT,
  applied_at TEXT NOT NULL,
  undo_until_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_wiki_changes_page_applied ON wiki_changes (page_id, applied_at DESC);
CREATE INDEX IF NOT EXISTS idx_wiki_changes_undo_until ON wiki_changes (undo_until_at) WHERE undo_until_at IS NOT NULL;

CREATE VIRTUAL TABLE IF NOT EXISTS wiki_pages_fts USING fts5(
  title,
  body_compiled,
  content = 'wiki_pages',
  content_rowid = 'rowid',
  tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER IF NOT EXISTS wiki_pages_ai AFTER INSERT ON wiki_pages BEGIN
  INSERT INTO wiki_pages_fts (rowid, title, body_compiled) VALUES (new.rowid, new.title, new.body_compiled);
END;
CREATE TRIGGER IF NOT EXISTS wiki_pages_ad AFTER DELETE ON wiki_pages BEGIN
  INSERT INTO wiki_pages_fts (wiki_pages_fts, rowid, title, body_compiled)
    VALUES ('delete', old.rowid, old.title, old.body_compiled);
END;
CREATE TRIGGER IF NOT EXISTS wiki_pages_au AFTER UPDATE ON wiki_pages BEGIN
  INSERT INTO wiki_pages_fts (wiki_pages_fts, rowid, title, body_compiled)
    VALUES ('delete', old.rowid, old.title, old.body_compiled);
  INSERT INTO wiki_pages_fts (rowid, title, body_compiled) VALUES (new.rowid, new.title, new.body_compiled);
END;
)sql";

}  // namespace qel_exec_core::db::migrations
