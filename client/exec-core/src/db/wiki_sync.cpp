/*
 * Holds the database side of wiki sync: pages through mapping_aliases, keeps the on/off setting
 * and works the retry queue. A caller takes the head of the queue with next_item, then deletes it
 * or writes back its attempt count and next time. Taking the head also deletes rows queued for
 * other tenants. discard_backlog empties queue and aliases together, then signals the change
 * through the shared handle.
 */
#include "qel_exec_core/db/wiki_sync.hpp"

#include <algorithm>
#include <limits>

#include "qel_exec_core/anonymizer/login_words.hpp"
#include "qel_exec_core/db/row_reader.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::db::wiki_sync {

namespace {

constexpr std::string_view kLogTarget = "qel::wiki_sync";

// Continues after the last id seen instead of using an offset, so rows deleted between two pages
// do not shift the next one.
constexpr std::string_view kPage =
    "SELECT id, pseudonym, real_value, category, source, login_places_only FROM mapping_aliases WHERE id > ?1 "
    "ORDER BY id LIMIT ?2";
constexpr std::string_view kSetEnabled = "UPDATE wiki_sync_settings SET enabled = ?1 WHERE id = 1";
constexpr std::string_view kIsEnabled = "SELECT enabled FROM wiki_sync_settings WHERE id = 1";
constexpr std::string_view kDropForeign = "DELETE FROM wiki_sync_queue WHERE tenant_id <> ?1";
// The earliest next_attempt_at comes first and the id breaks ties. The time is not compared with
// the present, so the head may not be due yet.
constexpr std::string_view kHead =
    "SELECT id, page_id, title, body, attempts, next_attempt_at, page_version, restored_spans FROM wiki_sync_queue "
    "WHERE tenant_id = ?1 ORDER BY next_attempt_at, id LIMIT 1";
// Matches the attempt count that was read, so two workers holding the same item cannot both count
// one attempt.
constexpr std::string_view kBump =
    "UPDATE wiki_sync_queue SET attempts = ?1, next_attempt_at = ?2 WHERE id = ?3 AND attempts = ?4";
constexpr std::string_view kSetAttempts =
    "UPDATE wiki_sync_queue SET attempts = ?1, next_attempt_at = ?2 WHERE id = ?3";
constexpr std::string_view kDeleteItem = "DELETE FROM wiki_sync_queue WHERE id = ?1";
constexpr std::string_view kDeleteQueue = "DELETE FROM wiki_sync_queue";
constexpr std::string_view kDeleteAliases = "DELETE FROM mapping_aliases";

DbResult<SyncQueueItem> read_item(const Statement& row) {
  RowReader r(row);
  SyncQueueItem item;
  item.id = r.integer(0);
  item.page_id = r.text(1);
  item.title = r.text(2);
  item.body = r.text(3);
  const std::int64_t attempts = r.integer(4);
  // Without this check the cast below would wrap, turning 4294967296 into 0. fail() does not stop
  // the function, but finish() then returns the error instead of the item.
  if (attempts < 0 || attempts > std::numeric_limits<std::uint32_t>::max()) {
    r.fail(4, "out of range integral type conversion attempted");
  }
  item.attempts = static_cast<std::uint32_t>(attempts);
  item.next_attempt_at = r.integer(5);
  item.page_version = r.integer(6);
  item.restored_spans = r.optional_text(7);
  return r.finish(std::move(item));
}

// The change count belongs to the connection, so it is read right after the statement that set it.
DbResult<std::uint64_t> run_counted(sqlite3* connection, std::string_view sql) {
  auto ran = execute(connection, sql);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return static_cast<std::uint64_t>(changed_rows(connection));
}

// A page's room is taken at once up to this many pairs: a limit beyond it
// is no promise of as many rows.
constexpr std::int64_t kReservedAtMost = 5'000;

}  // namespace

// Returns up to limit pairs with ids above after_id; pass last_id as the next after_id. An empty
// page keeps last_id at after_id, so the cursor does not move back. SQLite reads a negative limit
// as no limit.
DbResult<MappingPage> mapping_page(sqlite3* connection, std::int64_t after_id, std::int64_t limit, bool with_rows) {
  auto statement = prepare_bound(connection, kPage, {after_id, limit});
  if (!statement) return std::unexpected(std::move(statement.error()));
  MappingPage page{.pairs = {}, .last_id = after_id};
  // A limit of 1,000,000 reserves 5,000 entries and -1 reserves none; the vector still grows if
  // more rows come.
  page.pairs.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, kReservedAtMost)));
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return page;
    RowReader r(*statement);
    const std::int64_t id = r.integer(0);
    anonymizer::RemaskPair pair{.pseudonym = r.text(1), .real_value = r.text(2)};
    const std::string category = r.text(3);
    const std::string source = r.text(4);
    const std::optional<std::int64_t> stored = r.optional_integer(5);
    // Stops before the verdict below, which would otherwise be worked out from placeholder values.
    if (!r.ok()) return r.finish(MappingPage());
    if (stored) {
      pair.login_places_only = *stored != 0;
    } else {
      // A NULL verdict is worked out now and also noted in judged with its row id, so the caller
      // can tell it from a stored one. Nothing is written to the table here.
      pair.login_places_only = anonymizer::hides_in_login_places_only(pair.real_value, category, source);
      page.judged.emplace_back(id, pair.login_places_only);
    }
    page.pairs.push_back(std::move(pair));
    // ids and categories gain one entry per pair, so the same index refers to the same row in all
    // three.
    if (with_rows) {
      page.ids.push_back(id);
      page.categories.push_back(category);
    }
    page.last_id = id;
  }
}

DbResult<void> set_enabled(sqlite3* connection, bool enabled) {
  return execute(connection, kSetEnabled, {std::int64_t{enabled ? 1 : 0}});
}

DbResult<bool> is_enabled(sqlite3* connection) {
  auto enabled = query_int(connection, kIsEnabled);
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  return *enabled != 0;
}

DbResult<std::optional<SyncQueueItem>> next_item(sqlite3* connection, std::string_view tenant_id) {
  // Runs on every call, so asking with a different tenant_id permanently deletes the previous
  // tenant's queue.
  if (auto dropped = execute(connection, kDropForeign, {tenant_id}); !dropped) {
    return std::unexpected(std::move(dropped.error()));
  }
  // Read before the SELECT is prepared, while the count still belongs to the DELETE.
  if (const std::int64_t discarded = changed_rows(connection); discarded > 0) {
    qel_observability::info(kLogTarget, "wiki sync foreign backlog discarded",
                            {{"discarded", discarded}, {"reason", "tenant_changed"}});
  }
  auto statement = prepare_bound(connection, kHead, {tenant_id});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<SyncQueueItem>();
  return read_item(*statement);
}

// An item read with 2 attempts is set to 3 only if the row still says 2. False means the row is
// gone or its count has changed. The sum is done in 64 bits, so the 32-bit count cannot wrap.
DbResult<bool> bump_attempts(sqlite3* connection, const SyncQueueItem& item, std::int64_t next_attempt_at) {
  const std::int64_t read = item.attempts;
  auto updated = execute(connection, kBump, {read + 1, next_attempt_at, item.id, read});
  if (!updated) return std::unexpected(std::move(updated.error()));
  return changed_rows(connection) == 1;
}

// Writes back the count as it was read, without adding one, and without checking the stored count.
// A row that no longer exists is not reported.
DbResult<void> set_attempts(sqlite3* connection, const SyncQueueItem& item, std::int64_t next_attempt_at) {
  return execute(connection, kSetAttempts, {std::int64_t{item.attempts}, next_attempt_at, item.id});
}

DbResult<void> delete_item(sqlite3* connection, std::int64_t id) {
  return execute(connection, kDeleteItem, {id});
}

DbResult<DiscardedBacklog> discard_backlog(DbHandle& handle) {
  sqlite3* connection = handle.connection.get();
  // Both deletes commit together, so a failure cannot leave the queue emptied while the aliases
  // remain.
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto queue_rows = run_counted(connection, kDeleteQueue);
  if (!queue_rows) return std::unexpected(std::move(queue_rows.error()));
  auto aliases = run_counted(connection, kDeleteAliases);
  if (!aliases) return std::unexpected(std::move(aliases.error()));
  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));

  // Done only after the commit: a failed discard leaves the generation unchanged, and whoever is
  // woken finds the tables already emptied.
  handle.alias_generation->fetch_add(1, std::memory_order_seq_cst);
  handle.change_notify->notify_one();
  qel_observability::info(kLogTarget, "wiki sync backlog discarded",
                          {{"discarded", *queue_rows}, {"reason", "mapping_reset"}});
  return DiscardedBacklog{.queue_rows = *queue_rows, .aliases = *aliases};
}

}  // namespace qel_exec_core::db::wiki_sync
