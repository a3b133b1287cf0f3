/*
 * Gives a new id to each wiki page whose present id holds a secret, and carries the change to the
 * tables that refer to it. One coroutine holds the database lock throughout; under it, the pages
 * are read, new ids are drawn, and a fixed list of updates runs for each renamed page. It all
 * happens in one transaction, so references are never committed half changed. Errors travel up as
 * results and end in a log line.
 */
#include "qel_exec_wiki/wiki/page_id_renames.hpp"

#include <string>
#include <utility>
#include <vector>

#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/page_id_secrets.hpp"
#include "qel_exec_wiki/wiki/page_write.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_wiki::wiki::page_id_renames {
namespace {

namespace db = qel_exec_core::db;
namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::wiki";

struct Rename {
  std::string from;
  std::string to;
};

// The pages are read in full before any id is judged, so the SELECT is finished and closed by the
// time new_page_id runs its own queries on the same connection.
db::DbResult<std::vector<Rename>> renames(sqlite3* connection, qel_platform::Random& random) {
  std::vector<std::pair<std::string, std::string>> pages;
  {
    auto select = db::Statement::prepare(connection, "SELECT id, concept_id FROM wiki_pages");
    if (!select) return std::unexpected(std::move(select.error()));
    auto row = select->step();
    // The loop ends on the last row or on an error; the check after it tells the two apart, so a
    // partial list is never used.
    for (; row && *row; row = select->step()) pages.emplace_back(select->column_text(0), select->column_text(1));
    if (!row) return std::unexpected(std::move(row.error()));
  }
  std::vector<Rename> out;
  for (auto& [id, concept_id] : pages) {
    if (!page_id_secrets::id_holds_secret_of(id, concept_id)) continue;
    // Null spans mean that nothing is known of restored values in the concept, so new_page_id
    // compares it with the real values in the database.
    out.push_back({std::move(id), page_write::new_page_id(connection, concept_id, nullptr, random)});
  }
  return out;
}

// Every place a page id stands, the history's snapshots included; the
// foreign keys are checked at the commit, when all of them have followed.
constexpr std::string_view kFollow[] = {
    "UPDATE wiki_pages SET id = ?2 WHERE id = ?1",
    "UPDATE wiki_pages SET parent_id = ?2 WHERE parent_id = ?1",
    "UPDATE wiki_links SET from_id = ?2 WHERE from_id = ?1",
    "UPDATE wiki_links SET to_id = ?2 WHERE to_id = ?1",
    "UPDATE wiki_entities SET first_seen_in_chunk = ?2 WHERE first_seen_in_chunk = ?1",
    "UPDATE wiki_proposals SET target_page_id = ?2, diff = replace(diff, ?1, ?2) WHERE target_page_id = ?1",
    "UPDATE wiki_changes SET page_id = ?2, payload_before = replace(payload_before, ?1, ?2), "
    "payload_after = replace(payload_after, ?1, ?2) WHERE page_id = ?1",
    "UPDATE wiki_pages_shown SET page_id = ?2 WHERE page_id = ?1",
    "UPDATE wiki_page_versions SET page_id = ?2 WHERE page_id = ?1",
    "UPDATE wiki_sync_queue SET page_id = ?2 WHERE page_id = ?1",
};

// Immediate mode takes the write lock before the pages are read, so no other connection can write
// between the reading and the updates. The count returned is of pages, not of changed rows.
db::DbResult<std::size_t> rename_all(sqlite3* connection, qel_platform::Random& random) {
  auto transaction = db::Transaction::begin(connection, db::Transaction::Mode::Immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto deferred = db::execute(connection, "PRAGMA defer_foreign_keys = ON"); !deferred) {
    return std::unexpected(std::move(deferred.error()));
  }
  auto found = renames(connection, random);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->empty()) return 0;
  for (const Rename& rename : *found) {
    for (const std::string_view sql : kFollow) {
      if (auto ran = db::execute(connection, sql, {std::string_view(rename.from), std::string_view(rename.to)}); !ran) {
        return std::unexpected(std::move(ran.error()));
      }
    }
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return found->size();
}

}  // namespace

// A failure is only logged and the caller gets no error, so it can't assume afterwards that the
// ids were changed. Both references must stay valid until the coroutine ends.
boost::asio::awaitable<void> rename_pages_holding_secrets(db::SharedDbHandle& database, qel_platform::Random& random) {
  auto guard = co_await database.lock();
  const auto renamed = rename_all(guard.connection(), random);
  if (!renamed) {
    log::warn(kTarget, "pages whose id holds a secret were not renamed", {{"error", to_string(renamed.error())}});
  } else if (*renamed > 0) {
    log::info(kTarget, "pages whose id held a secret renamed", {{"count", static_cast<std::int64_t>(*renamed)}});
  }
}

}  // namespace qel_exec_wiki::wiki::page_id_renames
