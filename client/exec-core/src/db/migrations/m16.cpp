// The upload switch and queue of the shared knowledge base, with the triggers that fill and clear the queue.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// Copies a page's texts into the queue when the page is inserted or its title or body changes,
// provided that the switch is on and the profile names a tenant that is not blank. A missing
// profile row counts as blank. IS NOT compares NULLs as values, so a body going from NULL to text
// is queued, while an update that alters neither text is not. Each such change adds its own row
// with the page's version, so two edits leave two entries. Deleting a page clears its entries even
// with the switch off.
extern const std::string_view kScript16 = R"sql(
CREATE TABLE wiki_sync_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1))
);
INSERT INTO wiki_sync_settings (id) VALUES (1);

CREATE TABLE wiki_sync_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tenant_id TEXT NOT NULL,
  page_id TEXT NOT NULL,
  page_version INTEGER NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX wiki_sync_due ON wiki_sync_queue (tenant_id, next_attempt_at, id);

CREATE TRIGGER wiki_sync_after_insert AFTER INSERT ON wiki_pages
  WHEN (SELECT enabled FROM wiki_sync_settings WHERE id = 1) = 1
   AND length(trim(coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''))) > 0
BEGIN
  INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body)
    VALUES (coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''), new.id, new.version,
            substr(new.title, 1, 513), substr(new.body_compiled, 1, 65537));
END;
CREATE TRIGGER wiki_sync_after_update AFTER UPDATE ON wiki_pages
  WHEN (old.title IS NOT new.title OR old.body_compiled IS NOT new.body_compiled)
   AND (SELECT enabled FROM wiki_sync_settings WHERE id = 1) = 1
   AND length(trim(coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''))) > 0
BEGIN
  INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body)
    VALUES (coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''), new.id, new.version,
            substr(new.title, 1, 513), substr(new.body_compiled, 1, 65537));
END;
CREATE TRIGGER wiki_sync_after_delete AFTER DELETE ON wiki_pages BEGIN
  DELETE FROM wiki_sync_queue WHERE page_id = old.id;
END;
)sql";

}  // namespace qel_exec_core::db::migrations
