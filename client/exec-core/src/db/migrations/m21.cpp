// The title and body of each page as the service reads them (what it wrote,
// each value restored from a pseudonym as that pseudonym again), indexed
// for search beside the stored text: what the service finds, in which order
// and which pages make the cut, is then decided by that text alone. The
// upload queue keeps a page's texts whole where their spans are known.
#include "db/migrations/scripts.hpp"

namespace qel_exec_core::db::migrations {

// The queue keeps the texts of a page with known spans whole: cut as
// restored, whether a page fits the upload would tell how long the values
// behind its pseudonyms are; the upload cuts the texts as the service wrote
// them instead.
//
// A row only for a page whose title and body are both of known origin,
// with the page's id so that a search reads no other table (its index lets
// a search count the rows without reading the texts); the writer of the
// page puts it back after each change. Any other change of a page's texts
// or spans, and its deletion, drops the row, and the page is then searched
// as text of unknown origin. Pages that hold a restored value get their row
// when next written; those whose texts hold none are the text as stored.
extern const std::string_view kScript21 = R"sql(
CREATE TABLE wiki_pages_shown (
  page_rowid INTEGER PRIMARY KEY,
  page_id TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL
);
CREATE INDEX wiki_pages_shown_page ON wiki_pages_shown (page_id);
CREATE VIRTUAL TABLE wiki_pages_shown_fts USING fts5(
  title,
  body,
  content = 'wiki_pages_shown',
  content_rowid = 'page_rowid',
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER wiki_pages_shown_ai AFTER INSERT ON wiki_pages_shown BEGIN
  INSERT INTO wiki_pages_shown_fts (rowid, title, body) VALUES (new.page_rowid, new.title, new.body);
END;
CREATE TRIGGER wiki_pages_shown_ad AFTER DELETE ON wiki_pages_shown BEGIN
  INSERT INTO wiki_pages_shown_fts (wiki_pages_shown_fts, rowid, title, body)
    VALUES ('delete', old.page_rowid, old.title, old.body);
END;
CREATE TRIGGER wiki_pages_shown_au AFTER UPDATE ON wiki_pages_shown BEGIN
  INSERT INTO wiki_pages_shown_fts (wiki_pages_shown_fts, rowid, title, body)
    VALUES ('delete', old.page_rowid, old.title, old.body);
  INSERT INTO wiki_pages_shown_fts (rowid, title, body) VALUES (new.page_rowid, new.title, new.body);
END;
CREATE TRIGGER wiki_pages_shown_page_ad AFTER DELETE ON wiki_pages BEGIN
  DELETE FROM wiki_pages_shown WHERE page_rowid = old.rowid;
END;
CREATE TRIGGER wiki_pages_shown_page_au AFTER UPDATE OF title, body_compiled, restored_spans ON wiki_pages BEGIN
  DELETE FROM wiki_pages_shown WHERE page_rowid = old.rowid;
END;
DROP TRIGGER wiki_sync_after_insert;
DROP TRIGGER wiki_sync_after_update;
CREATE TRIGGER wiki_sync_after_insert AFTER INSERT ON wiki_pages
  WHEN (SELECT enabled FROM wiki_sync_settings WHERE id = 1) = 1
   AND length(trim(coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''))) > 0
BEGIN
  INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body, restored_spans)
    VALUES (coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''), new.id, new.version,
            CASE WHEN new.restored_spans IS NULL THEN substr(new.title, 1, 513) ELSE new.title END,
            CASE WHEN new.restored_spans IS NULL THEN substr(new.body_compiled, 1, 65537) ELSE new.body_compiled END,
            new.restored_spans);
END;
CREATE TRIGGER wiki_sync_after_update AFTER UPDATE ON wiki_pages
  WHEN (old.title IS NOT new.title OR old.body_compiled IS NOT new.body_compiled
        OR old.restored_spans IS NOT new.restored_spans)
   AND (SELECT enabled FROM wiki_sync_settings WHERE id = 1) = 1
   AND length(trim(coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''))) > 0
BEGIN
  INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body, restored_spans)
    VALUES (coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''), new.id, new.version,
            CASE WHEN new.restored_spans IS NULL THEN substr(new.title, 1, 513) ELSE new.title END,
            CASE WHEN new.restored_spans IS NULL THEN substr(new.body_compiled, 1, 65537) ELSE new.body_compiled END,
            new.restored_spans);
END;
INSERT INTO wiki_pages_shown (page_rowid, page_id, title, body)
  SELECT rowid, id, title, body_compiled FROM wiki_pages
  WHERE json_valid(restored_spans)
    AND json_type(restored_spans, '$.texts.title') = 'array'
    AND json_array_length(restored_spans, '$.texts.title') = 0
    AND json_type(restored_spans, '$.texts.body_compiled') = 'array'
    AND json_array_length(restored_spans, '$.texts.body_compiled') = 0;
)sql";

}  // namespace qel_exec_core::db::migrations
