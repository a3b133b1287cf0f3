// Both writers of the snapshot run one BEGIN IMMEDIATE transaction on the
// store's connection: read, compare, insert the moments, upsert, commit.
#include <sqlite3.h>

#include <fmt/format.h>

#include "qel_executor/collector/server_facts/server_facts.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::server_facts {
namespace {

namespace ms = qel_metrics_store;
// Both writers share this one meta row, so each has to keep the fields that the other one
// supplies.
constexpr std::string_view kMetaKey = "server_facts";

// Must run right after the failing call, since sqlite3_extended_errcode and sqlite3_errmsg
// describe the connection's latest call. The mask keeps the primary code: 517 & 0xFF is 5,
// SQLITE_BUSY.
ms::MetricsStoreError failure(sqlite3* db, int rc) {
  return ms::MetricsStoreError::sqlite({rc & 0xFF, sqlite3_extended_errcode(db), sqlite3_errmsg(db)});
}

ms::StoreResult<void> exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failure(db, rc));
  return {};
}

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

ms::StoreResult<Statement> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failure(db, rc));
  return Statement(raw);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns; callers pass temporaries
// such as std::string(kMetaKey), which are gone by the time the statement is stepped. An empty
// optional is bound as NULL, an empty string as empty text.
void bind_text(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  if (text) {
    sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

// For statements that return no rows: SQLITE_ROW would count as a failure too.
ms::StoreResult<void> step_done(sqlite3* db, sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) return std::unexpected(failure(db, rc));
  return {};
}

// Three outcomes: an error, nullopt when the meta row does not exist, or its text. A NULL value
// yields an empty string, which still counts as a row.
ms::StoreResult<std::optional<std::string>> read_stored(sqlite3* db) {
  auto statement = prepare(db, "SELECT value FROM meta WHERE key = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  bind_text(statement->get(), 1, std::string(kMetaKey));
  const int rc = sqlite3_step(statement->get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(failure(db, rc));
  // sqlite3_column_text comes before sqlite3_column_bytes because it may convert the value, and
  // the byte count must be that of the converted text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
  return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), 0)));
}

// Runs inside the caller's open transaction, so a moment becomes permanent only together with the
// new snapshot text.
ms::StoreResult<void> insert_moment(sqlite3* db, const ms::Moment& moment) {
  auto statement = prepare(db,
                           "INSERT INTO moments (kind, level, source, ts, title, details, infobase) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto* s = statement->get();
  bind_text(s, 1, moment.kind);
  bind_text(s, 2, moment.level);
  bind_text(s, 3, moment.source);
  sqlite3_bind_int64(s, 4, moment.ts);
  bind_text(s, 5, moment.title);
  bind_text(s, 6, moment.details);
  bind_text(s, 7, moment.infobase);
  return step_done(db, s);
}

ms::StoreResult<void> upsert(sqlite3* db, const std::string& text) {
  auto statement = prepare(db,
                           "INSERT INTO meta (key, value) VALUES (?1, ?2) "
                           "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  if (!statement) return std::unexpected(std::move(statement.error()));
  bind_text(statement->get(), 1, std::string(kMetaKey));
  bind_text(statement->get(), 2, text);
  return step_done(db, statement->get());
}

// Autocommit is 0 only while a transaction is open. SQLite ends the transaction itself on some
// errors, and store_and_commit may already have rolled back a failed commit, so the check lets
// callers repeat this without a pointless ROLLBACK.
void rollback_if_open(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) (void)exec(db, "ROLLBACK");
}

ms::Moment change_moment(std::string kind, std::string title, std::string details, std::int64_t now) {
  return {std::move(kind), "info", "server_facts", now, std::move(title), std::move(details), std::nullopt};
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

// The moments, the new text, then COMMIT; a failed commit leaves no open
// transaction behind.
ms::StoreResult<void> store_and_commit(ms::MetricsStore& store, const std::vector<ms::Moment>& moments,
                                       const std::string& text) {
  auto* db = store.connection();
  for (const auto& moment : moments) {
    // No rollback here: the transaction stays open and the caller closes it.
    if (auto inserted = insert_moment(db, moment); !inserted) return inserted;
  }
  if (auto stored = upsert(db, text); !stored) return stored;
  auto committed = exec(db, "COMMIT");
  if (!committed) {
    rollback_if_open(db);
    return committed;
  }
  store.yield_after_commit();
  return {};
}

// A row without facts is stored text that did not parse; row = false means no snapshot yet. The
// two are kept apart because write_in_transaction compares texts only when a row exists.
struct Stored {
  bool row = false;
  std::string text;
  std::optional<ServerFacts> facts;
};

ms::StoreResult<Stored> read_snapshot(sqlite3* db) {
  auto text = read_stored(db);
  if (!text) return std::unexpected(std::move(text.error()));
  Stored stored;
  if (!*text) return stored;
  stored.row = true;
  stored.text = std::move(**text);
  stored.facts = parse(stored.text);
  return stored;
}

// Returns the number of moments written, which is also 0 when nothing changed. Once BEGIN
// IMMEDIATE succeeds, each way out commits or rolls back.
ms::StoreResult<std::uint64_t> write_in_transaction(ms::MetricsStore& store, const ServerFacts& given,
                                                    std::int64_t now) {
  auto* db = store.connection();
  // IMMEDIATE takes the write lock before the read, so no other connection can change the row
  // between the comparison and the upsert, and lock contention shows up here instead of halfway
  // through.
  if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  auto stored = read_snapshot(db);
  if (!stored) {
    rollback_if_open(db);
    return std::unexpected(std::move(stored.error()));
  }
  ServerFacts today = given;
  std::vector<ms::Moment> moments;
  // A first snapshot or an unparsable row gives nothing to compare with: the facts are stored
  // without moments.
  if (const auto& before = stored->facts) {
    // A value missing today could not be learned, which does not mean it vanished, so the last
    // known one is kept. gather_facts leaves dbms unset; without the carry-over a periodic write
    // would erase what merge_dbms_settings stored.
    if (!today.platform) today.platform = before->platform;
    if (!today.dbms) today.dbms = before->dbms;
    if (const auto changes = hardware_changes(*before, today); !changes.empty()) {
      moments.push_back(change_moment(
          "hardware_change", "Железо сервера сменилось: " + joined(changes),
          "Разность суточных снимков фактов сервера. Показатели до и после отметки собраны на разной конфигурации.",
          now));
    }
    // A platform just carried over equals the stored one, so a failed rac call adds no moment
    // here.
    if (before->platform && today.platform && *before->platform != *today.platform) {
      moments.push_back(change_moment("platform_update",
                                      fmt::format("Платформа 1С обновилась: {} → {}", *before->platform, *today.platform),
                                      "Разность суточных снимков: версия платформы работающего кластера сменилась. "
                                      "Обновление платформы меняет поведение и скорость сервера.",
                                      now));
    }
  }
  const auto text = serialize_facts(today);
  // The comparison is on the serialized text, so unchanged facts cause no write at all.
  if (stored->row && text == stored->text) {
    store.yield_after_commit();
    rollback_if_open(db);
    return 0;
  }
  if (auto written = store_and_commit(store, moments, text); !written) {
    rollback_if_open(db);
    return std::unexpected(std::move(written.error()));
  }
  return moments.size();
}

}  // namespace

// Sets busy_this_tick on a busy failure. When it is already set, returns a busy error without
// touching the store, so one tick does not wait for the locked file twice.
ms::StoreResult<std::uint64_t> write_snapshot(ms::MetricsStore& store, bool& busy_this_tick, const ServerFacts& today,
                                              std::int64_t now) {
  if (busy_this_tick) {
    return std::unexpected(ms::MetricsStoreError::sqlite({SQLITE_BUSY, 5, "the file was busy earlier in this tick"}));
  }
  auto written = write_in_transaction(store, today, now);
  if (!written && ms::busy::is_busy(written.error())) busy_this_tick = true;
  return written;
}

// Replaces only dbms in the stored facts; the hardware fields and the platform are written back as
// read. MergeResult tells whether a snapshot was found and how many moments were added.
ms::StoreResult<MergeResult> merge_dbms_settings(ms::MetricsStore& store, const DbmsSettings& settings,
                                                 std::int64_t now) {
  auto* db = store.connection();
  if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  auto stored = read_snapshot(db);
  if (!stored) {
    rollback_if_open(db);
    return std::unexpected(std::move(stored.error()));
  }
  // An unparsable row takes this path as well: settings are not stored without the other facts
  // around them.
  if (!stored->facts) {
    qel_observability::debug("qel::collector::server_facts",
                             "no facts snapshot yet; dbms settings wait for the collector's first one");
    store.yield_after_commit();
    rollback_if_open(db);
    return MergeResult{false, 0};
  }
  ServerFacts merged = *stored->facts;
  merged.dbms = settings;
  std::vector<ms::Moment> moments;
  // Settings that arrive when the snapshot has none are stored without a moment, which needs two
  // known sets to compare.
  if (stored->facts->dbms) {
    if (const auto changes = dbms_changes(*stored->facts->dbms, settings); !changes.empty()) {
      moments.push_back(change_moment("dbms_settings_change", "Настройки SQL Server сменились: " + joined(changes),
                                      "Разность суточных снимков: настройки сервера SQL Server, которые проверяет "
                                      "паспорт. До и после отметки сервер работал с разными настройками.",
                                      now));
    }
  }
  const auto text = serialize_facts(merged);
  if (text == stored->text) {
    store.yield_after_commit();
    rollback_if_open(db);
    return MergeResult{true, 0};
  }
  if (auto written = store_and_commit(store, moments, text); !written) {
    rollback_if_open(db);
    return std::unexpected(std::move(written.error()));
  }
  return MergeResult{true, moments.size()};
}

}  // namespace qel_executor::collector::server_facts
