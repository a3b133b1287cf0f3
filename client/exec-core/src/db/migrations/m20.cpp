// Where the text of each page, proposal and queued upload holds values
// restored from pseudonyms, so that the rest of what the service wrote goes
// back as written; NULL where that is unknown (written before, or not by
// the service).
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// The queue triggers take the spans with the texts they copy.
extern const std::string_view kScript20 = R"sql(
ALTER TABLE wiki_pages ADD COLUMN restored_spans TEXT;
ALTER TABLE wiki_proposals ADD COLUMN restored_spans TEXT;
ALTER TABLE wiki_sync_queue ADD COLUMN restored_spans TEXT;

DROP TRIGGER wiki_sync_after_insert;
DROP TRIGGER wiki_sync_after_update;
CREATE TRIGGER wiki_sync_after_insert AFTER INSERT ON wiki_pages
  WHEN (SELECT enabled FROM wiki_sync_settings WHERE id = 1) = 1
   AND length(trim(coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''))) > 0
BEGIN
  INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body, restored_spans)
    VALUES (coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''), new.id, new.version,
            substr(new.title, 1, 513), substr(new.body_compiled, 1, 65537), new.restored_spans);
END;
CREATE TRIGGER wiki_sync_after_update AFTER UPDATE ON wiki_pages
  WHEN (old.title IS NOT new.title OR old.body_compiled IS NOT new.body_compiled
        OR old.restored_spans IS NOT new.restored_spans)
   AND (SELECT enabled FROM wiki_sync_settings WHERE id = 1) = 1
   AND length(trim(coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''))) > 0
BEGIN
  INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body, restored_spans)
    VALUES (coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''), new.id, new.version,
            substr(new.title, 1, 513), substr(new.body_compiled, 1, 65537), new.restored_spans);
END;
)sql";

}  // namespace qel_exec_core::db::migrations
