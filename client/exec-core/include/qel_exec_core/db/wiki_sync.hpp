// The client-database side of uploading knowledge-base pages: the on/off
// setting, the queue of page versions that triggers fill, and the pages of
// the pseudonym mapping with which page texts are remasked before upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/db/handle.hpp"
#include "qel_exec_core/db/statement.hpp"

struct sqlite3;

namespace qel_exec_core::db::wiki_sync {

struct SyncQueueItem {
  std::int64_t id = 0;  // increasing in insertion order
  std::string page_id;
  std::string title;  // at most 513 characters
  std::string body;   // at most 65537 characters
  std::uint32_t attempts = 0;
  std::int64_t next_attempt_at = 0;  // in the caller's unit; 0: due at once
  std::int64_t page_version = 0;
  // The page version's spans restored from pseudonyms, as the knowledge base
  // stores them; none for a page whose spans are unknown.
  std::optional<std::string> restored_spans;
  friend bool operator==(const SyncQueueItem&, const SyncQueueItem&) = default;
};

struct DiscardedBacklog {
  std::uint64_t queue_rows = 0;
  std::uint64_t aliases = 0;
};

// One page of the mapping's pairs: at most `limit` of those with an id above
// `after_id`, in id order. A reader of the whole mapping takes it page by
// page, so that no reader holds the database for long.
// With `with_rows`, each pair's row id and category are given too, in
// `ids` and `categories` beside `pairs`, for a caller that judges them.
struct MappingPage {
  std::vector<anonymizer::RemaskPair> pairs;
  std::int64_t last_id = 0;  // of the page's last pair; `after_id` for an empty page
  std::vector<std::int64_t> ids;
  std::vector<std::string> categories;
  // Rows stored without their `login_places_only` (by an earlier version),
  // judged by this read: (id, verdict), for `store_login_places_only`.
  std::vector<std::pair<std::int64_t, bool>> judged;
};
DbResult<MappingPage> mapping_page(sqlite3* connection, std::int64_t after_id, std::int64_t limit,
                                   bool with_rows = false);

DbResult<void> set_enabled(sqlite3* connection, bool enabled);
// A missing settings row is an error.
DbResult<bool> is_enabled(sqlite3* connection);

// Drops the rows of other tenants first, then gives the tenant's row that is
// due first (then the oldest), due or not.
DbResult<std::optional<SyncQueueItem>> next_item(sqlite3* connection, std::string_view tenant_id);
// Claims the row: counts one more attempt and sets its due time, only while
// it still has the attempts that were read; true when it did.
DbResult<bool> bump_attempts(sqlite3* connection, const SyncQueueItem& item, std::int64_t next_attempt_at);
// Writes the item's attempts and the due time unconditionally.
DbResult<void> set_attempts(sqlite3* connection, const SyncQueueItem& item, std::int64_t next_attempt_at);
DbResult<void> delete_item(sqlite3* connection, std::int64_t id);

// The mapping reset: empties the upload queue of every tenant and the
// mapping in one transaction; after the commit it raises the handle's
// alias generation and change signal itself, since a delete of a whole
// table need not report its rows to the change hook.
DbResult<DiscardedBacklog> discard_backlog(DbHandle& handle);

}  // namespace qel_exec_core::db::wiki_sync
