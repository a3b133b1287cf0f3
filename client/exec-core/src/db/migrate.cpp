/*
 * Brings a database file up to kSchemaVersion by running the numbered scripts it lacks, with the
 * file's user_version telling how far it has come. migrate reads the version without a lock,
 * returns if nothing is to be done, and otherwise opens a transaction in which run_pending reads
 * it again and runs the scripts. Scripts and version number are committed together, so a failure
 * leaves the file at its old version.
 */
#include "qel_exec_core/db/migrate.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <string>

#include "db/migrations/scripts.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::db {

namespace {

constexpr std::string_view kMigrateLogTarget = "qel_exec_core::db";
constexpr std::string_view kTooHigh = "Attempt to migrate a database with a migration number that is too high";

// Script n sits at index n - 1, so the order is part of the schema. Pointers are used because the
// texts are defined in other source files and cannot be read at compile time. Raising
// kSchemaVersion without adding an entry leaves a null pointer at the end, which the loops would
// dereference.
constexpr std::array<const std::string_view*, kSchemaVersion> kScripts = {
    &migrations::kScript01, &migrations::kScript02, &migrations::kScript03, &migrations::kScript04,
    &migrations::kScript05, &migrations::kScript06, &migrations::kScript07, &migrations::kScript08,
    &migrations::kScript09, &migrations::kScript10, &migrations::kScript11, &migrations::kScript12,
    &migrations::kScript13, &migrations::kScript14, &migrations::kScript15, &migrations::kScript16,
    &migrations::kScript17, &migrations::kScript18, &migrations::kScript19, &migrations::kScript20,
    &migrations::kScript21, &migrations::kScript22,
};

std::unexpected<ClientDbError> migration_failure(std::string text) {
  return std::unexpected(ClientDbError::migration(std::move(text)));
}

std::expected<int, ClientDbError> read_version(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &raw, nullptr);
  if (rc != SQLITE_OK) return migration_failure(fmt::format("reading user_version: {}", sqlite3_errmsg(db)));
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  rc = sqlite3_step(raw);
  if (rc != SQLITE_ROW) return migration_failure(fmt::format("reading user_version: {}", sqlite3_errmsg(db)));
  return sqlite3_column_int(raw, 0);
}

std::expected<void, ClientDbError> exec(sqlite3* db, const std::string& sql, std::string_view what) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return migration_failure(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
  }
  return {};
}

// Inside the open transaction: the pending scripts and the new version.
std::expected<int, ClientDbError> run_pending(sqlite3* db) {
  // Read again under the write lock: the other program may have migrated
  // the file between the first read and the lock.
  auto version = read_version(db);
  if (!version) return version;
  if (*version > kSchemaVersion) return migration_failure(std::string(kTooHigh));
  // A new file has user_version 0 and runs every script from the first. A file at version 20
  // starts with script 21, at index 20.
  for (int n = *version + 1; n <= kSchemaVersion; ++n) {
    const std::string_view script = *kScripts[static_cast<std::size_t>(n - 1)];
    if (sqlite3_exec(db, std::string(script).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return migration_failure(fmt::format("script {} failed: {}; script: {}", n, sqlite3_errmsg(db), script));
    }
  }
  // user_version is stored in the file and follows the transaction, so a rollback takes it back
  // along with the tables.
  if (*version < kSchemaVersion) {
    if (auto set = exec(db, fmt::format("PRAGMA user_version = {};", kSchemaVersion), "setting user_version"); !set) {
      return std::unexpected(std::move(set.error()));
    }
  }
  // The version found before the scripts, from which migrate tells whether anything ran.
  return *version;
}

}  // namespace

std::span<const std::string_view> migration_scripts() {
  static const std::array<std::string_view, kSchemaVersion> scripts = [] {
    std::array<std::string_view, kSchemaVersion> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = *kScripts[i];
    return out;
  }();
  return scripts;
}

std::expected<void, ClientDbError> migrate(sqlite3* db) {
  const auto version = read_version(db);
  if (!version) return std::unexpected(version.error());
  // The usual start ends here, with no write lock taken.
  if (*version == kSchemaVersion) return {};
  if (*version > kSchemaVersion) return migration_failure(std::string(kTooHigh));

  // IMMEDIATE takes the write lock up front, so two programs starting on
  // the same old file wait for each other instead of failing on a stale
  // read snapshot.
  if (auto begin = exec(db, "BEGIN IMMEDIATE;", "beginning the migration"); !begin) return begin;
  auto from = run_pending(db);
  if (from) {
    // A failed commit becomes the error in from, so it takes the same rollback path as a failed
    // script.
    if (auto commit = exec(db, "COMMIT;", "committing the migration"); !commit) from = std::unexpected(commit.error());
  }
  if (!from) {
    // SQLite ends the transaction by itself on some errors, such as a full disk, and a ROLLBACK
    // would then fail. The error text was copied earlier, so this call cannot change it.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    qel_observability::error(kMigrateLogTarget, "client database migration failed", {{"error", from.error().text()}});
    return std::unexpected(std::move(from.error()));
  }
  if (*from < kSchemaVersion) {
    qel_observability::info(kMigrateLogTarget, "client database migrated", {{"from", *from}, {"to", kSchemaVersion}});
  }
  return {};
}

}  // namespace qel_exec_core::db
