/*
 * Opens the client database in layers: connect, set up the handle and migrate, then release claims
 * left by a stopped undo, then drop mapping pairs of no value. Only the first layer can fail the
 * open; trouble in the later two is logged and the handle is still returned.
 */
#include "qel_exec_core/db/open.hpp"

#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_core/db/setup_changes.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::db {
namespace {

// Each step needs the one before it, and the first error ends the chain as text.
std::expected<DbHandle, std::string> open_set_up(std::string_view path) {
  auto connection = open_connection(path);
  if (!connection) return std::unexpected(to_string(connection.error()));
  auto handle = open_client_db(std::move(*connection));
  if (!handle) return std::unexpected(to_string(handle.error()));
  if (auto migrated = migrate(handle->connection.get()); !migrated) return std::unexpected(to_string(migrated.error()));
  return std::move(*handle);
}

}  // namespace

// A count of zero is not logged.
void log_pairs_dropped(const DbResult<int>& dropped) {
  if (!dropped) {
    qel_observability::warn("qel_exec_core::db", "mapping pairs not read", {{"error", to_string(dropped.error())}});
  } else if (*dropped > 0) {
    qel_observability::info("qel_exec_core::db", "mapping: stored pairs of no value dropped", {{"count", *dropped}});
  }
}

// For callers that need the stored pairs left as they are; the drop can be logged later through
// log_pairs_dropped.
std::expected<DbHandle, std::string> open_migrated_keeping_pairs(std::string_view path) {
  auto handle = open_set_up(path);
  if (!handle) return handle;
  qel_observability::info("qel_exec_core::db", "qel-executor: local SQLite opened and migrated", {{"path", std::string(path)}});
  // An undo killed midway leaves its change claimed; the change is the
  // program's until its undo tool has answered.
  auto released = setup_changes::release_dead_claims(handle->connection.get());
  // Claims are looked at only after migration, since kScript19 adds their column.
  if (!released) {
    qel_observability::warn("qel_exec_core::db", "setup change claims not read", {{"error", to_string(released.error())}});
  } else if (*released > 0) {
    qel_observability::warn("qel_exec_core::db", "setup change: claims of a stopped undo released", {{"count", *released}});
  }
  return handle;
}

std::expected<DbHandle, std::string> open_migrated(std::string_view path) {
  auto handle = open_migrated_keeping_pairs(path);
  if (handle) log_pairs_dropped(mapping::drop_pairs_of_no_value(handle->connection.get()));
  return handle;
}

// A new database has no old claims or pairs, so both cleanups are left out.
std::expected<DbHandle, std::string> open_in_memory() { return open_set_up(":memory:"); }

}  // namespace qel_exec_core::db
