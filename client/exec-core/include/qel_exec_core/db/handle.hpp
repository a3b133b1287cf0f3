// The one connection of a process to qel.db, with the signal and counter
// that its update hook feeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "qel_exec_core/db/change_signal.hpp"
#include "qel_exec_core/db/error.hpp"
#include "qel_sqlite/statement_cache.hpp"

struct sqlite3;

namespace qel_exec_core::anonymizer::mapping_mask {
class MappingMaskCache;
}

namespace qel_exec_core::db {

struct ConnectionCloser {
  void operator()(sqlite3* connection) const noexcept;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct DbHandle {
  // Raised on every change of `profile`, `wiki_sync_settings`, `wiki_sync_queue`.
  std::shared_ptr<ChangeSignal> change_notify;
  // Raised on every insert or delete of a `mapping_aliases` row.
  std::shared_ptr<std::atomic<std::uint64_t>> alias_generation;
  // The whole mapping's mask, rebuilt after the generation moved.
  std::shared_ptr<anonymizer::mapping_mask::MappingMaskCache> mapping_mask;
  Connection connection;
  // Statements run on every tool call, kept prepared; declared after the
  // connection so that they are finalized before it closes.
  std::unique_ptr<qel_sqlite::StatementCache> statements;
};

// Opens (creating when missing) the database at a UTF-8 path or URI, or
// ":memory:": read-write, URI names accepted, without SQLite's own mutex.
std::expected<Connection, ClientDbError> open_connection(std::string_view path);

// Busy timeout 5000 ms, foreign keys on, WAL journal, then the change hook.
std::expected<DbHandle, ClientDbError> open_client_db(Connection connection);

enum class ChangeKind : std::uint8_t { Insert, Update, Delete };

struct ChangeTargets {
  std::shared_ptr<ChangeSignal> change_notify;
  std::shared_ptr<std::atomic<std::uint64_t>> alias_generation;
};

// Called by SQLite for every changed row of a rowid table.
void change_hook(const ChangeTargets& targets, ChangeKind kind, std::string_view database,
                 std::string_view table, std::int64_t row_id);

}  // namespace qel_exec_core::db
