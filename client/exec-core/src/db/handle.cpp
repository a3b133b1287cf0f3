#include "qel_exec_core/db/handle.hpp"

#include <sqlite3.h>

#include <string>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/mapping_mask.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::db {

namespace {

constexpr std::string_view kLogTarget = "qel_exec_core::db";
constexpr int kBusyTimeoutMs = 5000;
// Key of the hook's targets in the connection's client data, which frees
// them when the connection closes or when a later install replaces them.
constexpr const char* kHookDataKey = "qel_exec_core.db.change_hook";

void hook_trampoline(void* data, int op, const char* database, const char* table,
                     sqlite3_int64 row_id) {
  const ChangeKind kind = op == SQLITE_INSERT   ? ChangeKind::Insert
                          : op == SQLITE_DELETE ? ChangeKind::Delete
                                                : ChangeKind::Update;
  change_hook(*static_cast<const ChangeTargets*>(data), kind, database, table, row_id);
}

void delete_targets(void* data) { delete static_cast<ChangeTargets*>(data); }

std::unexpected<ClientDbError> failure(sqlite3* connection, int rc) {
  return std::unexpected(ClientDbError::sqlite(qel_sqlite::error_of(connection, rc)));
}

// Switches the file to WAL; an in-memory database keeps its "memory" mode.
std::expected<void, ClientDbError> use_wal(sqlite3* connection) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(connection, "PRAGMA journal_mode = WAL;", -1, &raw, nullptr);
  if (rc != SQLITE_OK) return failure(connection, rc);
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  rc = sqlite3_step(raw);
  if (rc != SQLITE_ROW) return failure(connection, rc);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  const std::string mode = text == nullptr ? "" : text;
  if (mode != "wal" && mode != "memory") {
    qel_observability::warn(kLogTarget, "client database did not switch to WAL",
                            {{"journal_mode", mode}});
  }
  return {};
}

}  // namespace

void ConnectionCloser::operator()(sqlite3* connection) const noexcept { sqlite3_close_v2(connection); }

std::expected<Connection, ClientDbError> open_connection(std::string_view path) {
  if (!qel_base::unicode::is_valid_utf8(path)) {
    return std::unexpected(ClientDbError::validation("database path is not valid UTF-8"));
  }
  const std::string name(path);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                     SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return failure(raw, rc);
  return connection;
}

std::expected<DbHandle, ClientDbError> open_client_db(Connection connection) {
  sqlite3* db = connection.get();
  int rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return failure(db, rc);
  rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failure(db, rc);
  if (auto wal = use_wal(db); !wal) return std::unexpected(std::move(wal.error()));
  // In WAL a commit then waits for no disk flush; the file stays consistent
  // after a crash, and only a power loss may take back the newest commits.
  rc = sqlite3_exec(db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failure(db, rc);

  DbHandle handle{
      .change_notify = std::make_shared<ChangeSignal>(),
      .alias_generation = std::make_shared<std::atomic<std::uint64_t>>(0),
      .mapping_mask = std::make_shared<anonymizer::mapping_mask::MappingMaskCache>(),
      .connection = nullptr,
  };
  auto* targets =
      new ChangeTargets{.change_notify = handle.change_notify, .alias_generation = handle.alias_generation};
  // The new hook goes in before the client data is replaced, so a hook
  // installed earlier never sees its targets freed while still installed.
  // The client data owns `targets` from here on, even when the call fails.
  sqlite3_update_hook(db, &hook_trampoline, targets);
  rc = sqlite3_set_clientdata(db, kHookDataKey, targets, &delete_targets);
  if (rc != SQLITE_OK) {
    sqlite3_update_hook(db, nullptr, nullptr);
    return failure(db, rc);
  }
  handle.connection = std::move(connection);
  handle.statements = std::make_unique<qel_sqlite::StatementCache>(db);
  return handle;
}

void change_hook(const ChangeTargets& targets, ChangeKind kind, std::string_view /*database*/,
                 std::string_view table, std::int64_t /*row_id*/) {
  if (table == "profile" || table == "wiki_sync_settings" || table == "wiki_sync_queue") {
    targets.change_notify->notify_one();
  } else if (table == "mapping_aliases" && kind != ChangeKind::Update) {
    targets.alias_generation->fetch_add(1, std::memory_order_seq_cst);
  }
}

}  // namespace qel_exec_core::db
