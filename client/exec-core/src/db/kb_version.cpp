/*
 * Keeps track of whether the last known version has been acknowledged, by comparing two columns of
 * the cache row with id 1.
 */
#include "qel_exec_core/db/kb_version.hpp"

#include "qel_exec_proto/envelope.hpp"

namespace qel_exec_core::db::kb_version {

namespace {

constexpr std::string_view kAcknowledge =
    "UPDATE kb_version_cache SET acknowledged_kb_version = last_known_kb_version, acknowledged_at = ?1 "
    "WHERE id = 1";
// COALESCE counts a version never acknowledged as 0: known 3 against NULL is pending, known 3
// against 3 is not.
constexpr std::string_view kPending =
    "SELECT last_known_kb_version > 0 AND last_known_kb_version > COALESCE(acknowledged_kb_version, 0) "
    "FROM kb_version_cache WHERE id = 1";

}  // namespace

DbResult<void> acknowledge(sqlite3* connection, const qel_platform::Clock& clock) {
  return execute(connection, kAcknowledge, {qel_exec_proto::now_ts(clock)});
}

DbResult<bool> has_pending_update(sqlite3* connection) {
  auto pending = query_int(connection, kPending);
  if (!pending) return std::unexpected(std::move(pending.error()));
  return *pending != 0;
}

}  // namespace qel_exec_core::db::kb_version
