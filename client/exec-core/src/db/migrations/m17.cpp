// The per-page version high-water mark that survives deletion.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// Keeps the highest version seen for a page id; no trigger here removes the row when the page
// goes. The pages seed it first, then the queue raises it: a page at version 3 with a queued 5
// ends at 5. WHERE true keeps the parser from reading ON CONFLICT as a join condition.
extern const std::string_view kScript17 = R"sql(
CREATE TABLE wiki_page_versions (
  page_id TEXT NOT NULL PRIMARY KEY,
  last_version INTEGER NOT NULL CHECK (last_version > 0)
);
INSERT INTO wiki_page_versions (page_id, last_version) SELECT id, version FROM wiki_pages;
INSERT INTO wiki_page_versions (page_id, last_version)
  SELECT page_id, max(page_version) FROM wiki_sync_queue WHERE true GROUP BY page_id
  ON CONFLICT (page_id) DO UPDATE SET last_version = max(last_version, excluded.last_version);

CREATE TRIGGER wiki_page_version_after_insert AFTER INSERT ON wiki_pages BEGIN
  INSERT INTO wiki_page_versions (page_id, last_version) VALUES (new.id, new.version)
    ON CONFLICT (page_id) DO UPDATE SET last_version = max(last_version, excluded.last_version);
END;
CREATE TRIGGER wiki_page_version_after_update AFTER UPDATE OF version ON wiki_pages BEGIN
  INSERT INTO wiki_page_versions (page_id, last_version) VALUES (new.id, new.version)
    ON CONFLICT (page_id) DO UPDATE SET last_version = max(last_version, excluded.last_version);
END;
)sql";

}  // namespace qel_exec_core::db::migrations
