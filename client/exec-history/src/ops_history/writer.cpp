/*
 * Stores one hour of tech log answers: operation rows for each infobase, an hourly count of
 * distinct users for the infobases that have a label, and a moment on the scale when the parsing
 * rules change. write_operations goes through the answers in order, writing the rows of an answer
 * before its rules version is checked, and gathers the user counts for a single write at the end.
 * The version check runs its own transaction on the store's connection through the small SQLite
 * helpers here. The first error ends the call, and user counts gathered until then are not
 * written.
 */
#include "qel_exec_history/ops_history/writer.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <set>

#include "qel_exec_history/ops_history/cpu.hpp"
#include "qel_exec_history/ops_history/rows.hpp"
#include "qel_metrics_store/ops_write.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::ops_history::runner {

namespace ms = qel_metrics_store;

namespace {

constexpr std::string_view kRulesKey = "ops.history.rules_version";

// SQLite keeps just the latest error of a connection, so this must be called before anything else
// touches db. In the helpers below the error is built before the Statement is finalized.
ms::MetricsStoreError failure(sqlite3* db) {
  return ms::MetricsStoreError::sqlite({sqlite3_errcode(db), sqlite3_extended_errcode(db), sqlite3_errmsg(db)});
}

ms::StoreResult<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(failure(db));
  return {};
}

// Finalizing a null statement does nothing, so a failed prepare needs no special care. Pass it by
// reference: a copy would finalize the same statement twice.
struct Statement {
  sqlite3_stmt* raw = nullptr;
  ~Statement() { sqlite3_finalize(raw); }
};

ms::StoreResult<void> prepare(sqlite3* db, const char* sql, Statement& out) {
  if (sqlite3_prepare_v2(db, sql, -1, &out.raw, nullptr) != SQLITE_OK) return std::unexpected(failure(db));
  return {};
}

void bind_text(sqlite3_stmt* s, int i, std::string_view text) {
  // Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite take its own copy, so the text may
  // go away right after the bind.
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// An empty optional means that no version was ever stored, which the caller treats differently
// from a changed one. A value of another type is an error and is not converted.
ms::StoreResult<std::optional<std::string>> stored_version(sqlite3* db) {
  Statement s;
  if (auto done = prepare(db, "SELECT value FROM meta WHERE key = ?1", s); !done) return std::unexpected(done.error());
  bind_text(s.raw, 1, kRulesKey);
  const int rc = sqlite3_step(s.raw);
  if (rc == SQLITE_DONE) return std::optional<std::string>{};
  if (rc != SQLITE_ROW) return std::unexpected(failure(db));
  if (sqlite3_column_type(s.raw, 0) != SQLITE_TEXT) {
    return std::unexpected(ms::MetricsStoreError::validation("ops.history.rules_version is not text"));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.raw, 0));
  // Copied because the pointer is valid only until the statement is finalized on return.
  return std::optional<std::string>(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s.raw, 0))));
}

ms::StoreResult<void> insert_moment(sqlite3* db, std::string_view from, std::string_view to, std::int64_t hour) {
  Statement s;
  if (auto done = prepare(db,
                          "INSERT INTO moments (kind, level, source, ts, title, details, infobase)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          s);
      !done) {
    return done;
  }
  const auto title = fmt::format("Правила разбора техжурнала сменились: {} → {}", from, to);
  const auto details = fmt::format(
      "Часы операций до отметки собраны по правилам группировки {}, после неё — по {}. Сравнение периодов через "
      "отметку изменения не считает.",
      from, to);
  bind_text(s.raw, 1, "ops_rules_change");
  bind_text(s.raw, 2, "info");
  bind_text(s.raw, 3, "techlog");
  sqlite3_bind_int64(s.raw, 4, hour);
  bind_text(s.raw, 5, title);
  bind_text(s.raw, 6, details);
  // The infobase is left null: the change of rules concerns the hour as a whole, not one base.
  sqlite3_bind_null(s.raw, 7);
  if (sqlite3_step(s.raw) != SQLITE_DONE) return std::unexpected(failure(db));
  return {};
}

ms::StoreResult<void> upsert_version(sqlite3* db, std::string_view version) {
  Statement s;
  if (auto done = prepare(db,
                          "INSERT INTO meta (key, value) VALUES (?1, ?2)\n"
                          "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                          s);
      !done) {
    return done;
  }
  bind_text(s.raw, 1, kRulesKey);
  bind_text(s.raw, 2, version);
  if (sqlite3_step(s.raw) != SQLITE_DONE) return std::unexpected(failure(db));
  return {};
}

// Rolls back whatever the check left open, its own error ignored.
struct OpenTransaction {
  sqlite3* db;
  ~OpenTransaction() {
    // After a successful COMMIT the connection is back in autocommit mode, so nothing is rolled
    // back.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
};

// The set keeps views, not copies, so the names must outlive the count. Calls by users a, b and a
// give 2.
std::int64_t distinct_users(const BaseAnswer& base) {
  std::set<std::string_view> users;
  answer::call_users(base.operations, [&](std::string_view user) { users.insert(user); });
  return static_cast<std::int64_t>(users.size());
}

std::optional<std::string> label_of(const std::vector<InfobaseEntry>& bases, const std::string& name) {
  for (const auto& b : bases) {
    if (b.name == name) return b.label;
  }
  return infobase_label(name);
}

}  // namespace

// BEGIN IMMEDIATE takes the write lock before the version is read, so no other writer can change
// it between the read and the update. The caller must have no transaction open, since SQLite
// refuses a nested BEGIN.
ms::StoreResult<void> check_rules_version(ms::MetricsStore& store, std::string_view version, std::int64_t hour) {
  sqlite3* db = store.connection();
  if (auto done = exec(db, "BEGIN IMMEDIATE"); !done) return done;
  // Created only once BEGIN has succeeded; made earlier, it could roll back a transaction that
  // this function did not open.
  OpenTransaction guard{db};
  auto stored = stored_version(db);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored && **stored == version) {
    store.yield_after_commit();
    return {};
  }
  // The first version ever stored is no change, so it is written without a moment. The moment and
  // the new version are committed together, so a failure between them cannot leave one without the
  // other.
  const bool changed = stored->has_value();
  if (changed) {
    if (auto done = insert_moment(db, **stored, version, hour); !done) return done;
  }
  if (auto done = upsert_version(db, version); !done) return done;
  if (auto done = exec(db, "COMMIT"); !done) return done;
  store.yield_after_commit();
  if (changed) {
    qel_observability::info("qel::ops_history", "ops history: tech log parsing rules changed; a change moment is on the scale",
                            {{"hour", hour}, {"new_version", version}});
  }
  return {};
}

ms::StoreResult<WriteCounts> write_operations(OpsRunner& runner, const std::vector<InfobaseEntry>& bases,
                                              const std::vector<Answer>& answers, std::int64_t hour, bool replace_raw,
                                              bool check_rules) {
  const auto cpu_before = thread_cpu_time();
  std::vector<ms::SeriesBucket> points;
  WriteCounts counts;
  for (const auto& a : answers) {
    for (const auto& base : a.infobases) {
      const ms::OperationHour batch{.source = "techlog",
                                    .infobase = base.infobase,
                                    .rules_version = a.rules_version,
                                    .operations = answer::operation_rows(base.operations, hour, replace_raw),
                                    .ts = hour,
                                    .with_calls = replace_raw};
      auto written = ms::ops_write::write_operation_hour(runner.store, batch);
      if (!written) return std::unexpected(std::move(written.error()));
      counts.hour_records += written->operations;
      counts.raw_calls += written->calls;
      const auto label = label_of(bases, base.infobase);
      // A base without a label still has its operation rows written above; it just gets no
      // active_users series.
      if (!label) continue;
      auto id = runner.series_id("techlog." + *label + ".active_users", "techlog");
      if (!id) return std::unexpected(std::move(id.error()));
      const auto users = static_cast<double>(distinct_users(base));
      // One count fills all three value fields: 3 users give 3, 3, 3 and then 1.
      points.push_back({*id, hour, users, users, users, 1});
    }
    if (check_rules) {
      // Runs for each answer in turn, so answers with the same version add at most one moment,
      // while versions 7 and then 8 in one call add a moment between them.
      if (auto done = check_rules_version(runner.store, a.rules_version, hour); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }
  if (auto done = ms::write_buckets(runner.store, ms::Layer::Hour, points); !done) {
    return std::unexpected(std::move(done.error()));
  }
  const auto cpu_after = thread_cpu_time();
  // The clock is that of the current thread, so both readings must be taken on the same one. A
  // missing reading, or one that went backwards, adds nothing.
  if (cpu_before && cpu_after && *cpu_after >= *cpu_before) runner.write_cpu += *cpu_after - *cpu_before;
  return counts;
}

}  // namespace qel_exec_history::ops_history::runner
