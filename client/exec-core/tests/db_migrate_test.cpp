// Migration from every older version, the data the scripts move, and the
// refusal of a newer file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "qel_exec_core/db/handle.hpp"
#include "test_dir.hpp"
#include "qel_exec_core/db/migrate.hpp"

namespace qel_exec_core::db {
namespace {


using qel_exec_core::testing::TestDir;

// Runs a whole batch: sqlite3_exec splits the text at semicolons, so one call can carry several
// statements. A failed ASSERT_EQ returns from this helper alone; the test is marked failed, but
// its caller carries on with the next line.
void exec(sqlite3* db, const std::string& sql) {
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << sql;
}

// Reads the first column of each row as text; any further columns are ignored. If the statement
// can't be prepared, st stays null, the first step gives no row and the result is empty. A SQL
// NULL comes back as the word NULL, the same as a stored text of that spelling.
std::vector<std::string> column(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // The text belongs to SQLite and lasts only until the next step, so it is copied into a string
    // here.
    out.emplace_back(text == nullptr ? "NULL" : text);
  }
  sqlite3_finalize(st);
  return out;
}

std::string migrate_scalar(sqlite3* db, const std::string& sql) {
  auto rows = column(db, sql);
  return rows.empty() ? "<none>" : rows.front();
}

// A file at `version`, made by running the first `version` scripts.
Connection old_file(const std::string& path, int version) {
  auto connection = open_connection(path);
  EXPECT_TRUE(connection.has_value());
  // Script n sits at index n - 1. Version 0 runs nothing and leaves an empty database.
  for (int n = 1; n <= version; ++n) exec(connection->get(), std::string(migration_scripts()[n - 1]));
  exec(connection->get(), "PRAGMA user_version = " + std::to_string(version) + ";");
  return std::move(*connection);
}

// Passes on the first error of either step. When migrate fails, the handle goes away with this
// function, so the tests that look at a file after a failed migration call open_client_db and
// migrate themselves.
std::expected<DbHandle, ClientDbError> open_and_migrate(Connection connection) {
  auto handle = open_client_db(std::move(connection));
  if (!handle) return handle;
  if (auto migrated = migrate(handle->connection.get()); !migrated) return std::unexpected(migrated.error());
  return handle;
}

// A snapshot with one line per table, index, trigger or view. The sql column is NULL for indexes
// SQLite makes itself, and joining a NULL would turn the whole line into NULL, hence coalesce.
// Sorting makes two files comparable whatever order their objects were created in, but the CREATE
// texts must match to the letter.
std::vector<std::string> schema(sqlite3* db) {
  return column(db, "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || coalesce(sql, '') FROM sqlite_schema "
                    "ORDER BY type, name");
}

// Rows an older program could have written, for the tables of `version`.
void fill(sqlite3* db, int version) {
  // The blocks add up: a file at version 8 gets this one, the one for 3 and the one for 8. Each
  // limit is a version at which the tables and columns named in its block are there to be written.
  if (version >= 1) {
    exec(db,
         "INSERT INTO profile (id, tenant_id, ws_endpoint, api_key_alias, created_at, updated_at) "
         "VALUES (1, 'acme', 'wss://x', 'key', 'a', 'a');"
         "INSERT INTO mapping_aliases (id, pseudonym, real_value, real_value_hash, category, related_keys, source, "
         "first_seen_at, last_used_at) VALUES "
         "(3, 'user_aaaa1111', 'Ivanov', 'h1', 'user', '[\"ivanov\"]', 'regex', 'f1', 'l1'),"
         "(7, 'email_bbbb2222', 'a@b.c', 'h2', 'email', '[]', 'structural', 'f2', 'l2'),"
         "(9, 'inn_cccc3333', '7701', 'h3', 'inn', '[]', 'manual', 'f3', 'l3');"
         // The newest row is gone: its number must not come back.
         "DELETE FROM mapping_aliases WHERE id = 9;");
  }
  if (version >= 3) {
    exec(db,
         "INSERT INTO wiki_pages (id, concept_id, layer, title, body_compiled, source, status, version, created_at, "
         "updated_at) VALUES ('p1', 'c', 'reference', 'Title one', 'Body one', '{}', 'active', 4, 'a', 'a'),"
         "('p2', 'c', 'pattern', 'Title two', 'Body two', '{}', 'active', 1, 'a', 'a');"
         "INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, confidence, status, "
         "created_at) VALUES ('pr1', 'update', 'p1', '{}', 'low', 'low', 'pending', 'a');"
         "INSERT INTO wiki_changes (page_id, change_kind, actor, applied_at) VALUES ('p1', 'create', 'me', 'a');");
  }
  // The rows take ids 1 to 4 in the order written: s1 open, two claims on s2, then a claim on s1.
  // The checks after migration count on that order.
  if (version >= 8) {
    exec(db, "INSERT INTO setup_changes (step_id, target, undo_args, applied_at) VALUES ('s1', '', 'null', 'a');");
    // Claims of undoers that died, as reverted_at held them: the newest of
    // a pair without an open row, an older one, one of a pair opened anew.
    exec(db,
         "INSERT INTO setup_changes (step_id, target, undo_args, applied_at, reverted_at) VALUES "
         "('s2', '', 'null', 'a', 'claimed 2026-03-05T14:07:09Z window'),"
         "('s2', '', 'null', 'b', 'claimed 2026-03-05T14:09:09Z window'),"
         "('s1', '', 'null', 'c', 'claimed 2026-03-05T14:07:09Z window');");
  }
  if (version >= 11) {
    exec(db,
         "INSERT INTO saved_reports (name, infobase, period_from, period_to, report, report_format, rules_versions, "
         "apdex_targets, saved_at) VALUES ('r', 'all', 0, 10, '{}', 1, '[]', '[]', 's');");
  }
  if (version >= 16) {
    // Queued earlier at a version above the page's current one, and for a
    // page id that is no longer in the table.
    exec(db,
         "INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body) VALUES "
         "('acme', 'p2', 6, 't', 'b'), ('acme', 'gone', 3, 't', 'b'), ('acme', 'gone', 2, 't', 'b');");
  }
  if (version >= 20) {
    // The service's pages: one whose texts hold no restored value, one whose body holds one.
    exec(db,
         "UPDATE wiki_pages SET restored_spans = '{\"lists\":{},\"texts\":{\"body_compiled\":[],\"title\":[]}}' "
         "WHERE id = 'p1';"
         "UPDATE wiki_pages SET restored_spans = "
         "'{\"lists\":{},\"texts\":{\"body_compiled\":[[0,4,\"user_aaaa1111\"]],\"title\":[]}}' WHERE id = 'p2';");
  }
}

// The parameter is the version the old file stands at before it is migrated; 0 means no script has
// run.
class DbMigrateFrom : public ::testing::TestWithParam<int> {};

TEST_P(DbMigrateFrom, ReachesTheNewSchemaWithTheData) {
  const int version = GetParam();
  const TestDir dir;
  // The expected schema is taken from an empty file brought up by the same scripts, so it needs no
  // edit when a script is added. Only the strings outlive the block; the connection closes at its
  // end.
  std::vector<std::string> fresh;
  {
    auto handle = open_and_migrate(*open_connection(dir.file("fresh.db")));
    ASSERT_TRUE(handle.has_value());
    fresh = schema(handle->connection.get());
  }
  Connection connection = old_file(dir.file("qel.db"), version);
  fill(connection.get(), version);
  auto handle = open_and_migrate(std::move(connection));
  ASSERT_TRUE(handle.has_value()) << to_string(handle.error());
  sqlite3* db = handle->connection.get();

  // Written as a number rather than through kSchemaVersion, so a new script changes it here and in
  // the test of the shown pages.
  EXPECT_EQ(migrate_scalar(db, "PRAGMA user_version"), "22");
  EXPECT_EQ(schema(db), fresh);
  EXPECT_EQ(migrate_scalar(db, "PRAGMA foreign_key_check"), "<none>");
  // fill never writes this row or the settings row checked next; both come from the scripts, even
  // for a file that started empty.
  EXPECT_EQ(migrate_scalar(db, "SELECT count(*) FROM kb_version_cache WHERE id = 1 AND last_seen_at = ''"), "1");
  EXPECT_EQ(migrate_scalar(db, "SELECT enabled FROM wiki_sync_settings WHERE id = 1"), "0");
  // The queue is emptied once, by the migration that turned sharing off.
  EXPECT_EQ(migrate_scalar(db, "SELECT count(*) FROM wiki_sync_queue"), version < 18 ? "0" : "3");
  if (version >= 1) {
    EXPECT_EQ(column(db, "SELECT id || '|' || pseudonym || '|' || real_value || '|' || real_value_hash || '|' || "
                         "category || '|' || related_keys || '|' || source || '|' || first_seen_at || '|' || "
                         "last_used_at FROM mapping_aliases ORDER BY id"),
              (std::vector<std::string>{"3|user_aaaa1111|Ivanov|h1|user|[\"ivanov\"]|regex|f1|l1",
                                        "7|email_bbbb2222|a@b.c|h2|email|[]|structural|f2|l2"}));
    // Only a login from free text waits for the dictionaries' verdict.
    EXPECT_EQ(column(db, "SELECT coalesce(login_places_only, 'unjudged') FROM mapping_aliases ORDER BY id"),
              (std::vector<std::string>{"unjudged", "0"}));
    exec(db,
         "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
         "last_used_at) VALUES ('host_dddd4444', 'srv1', 'h4', 'host', 'regex', 'f', 'l');");
    // Rows 3 and 7 are left and 9 was deleted. A counter started again from the surviving rows
    // would give 8; 10 shows that the old counter came through the migration.
    EXPECT_EQ(migrate_scalar(db, "SELECT id FROM mapping_aliases WHERE pseudonym = 'host_dddd4444'"), "10");
  }
  if (version >= 3) {
    // Counts pages, not words: p1 has the word in both title and body and still counts once, and
    // p2 has it nowhere.
    EXPECT_EQ(migrate_scalar(db, "SELECT count(*) FROM wiki_pages_fts WHERE wiki_pages_fts MATCH 'one'"), "1");
    EXPECT_EQ(migrate_scalar(db, "SELECT coalesce(guard_reason, 'NULL') FROM wiki_proposals"), "NULL");
    // The word NULL comes out only if both columns are empty, so one query checks the two of them.
    EXPECT_EQ(migrate_scalar(db, "SELECT coalesce(significance, auto_decision, 'NULL') FROM wiki_changes"), "NULL");
    // At 16 the higher number wins: p2 stands at 1 but was queued at 6, so 6 is kept, and the
    // missing page keeps 3 out of 3 and 2. In every other case the pages' own versions, 4 and 1,
    // are the answer, even at 17 and 18, where the queue holds the same rows.
    const std::vector<std::string> versions =
        // Only a file older than the version memory takes it from the queue.
        version == 16 ? std::vector<std::string>{"gone=3", "p1=4", "p2=6"} : std::vector<std::string>{"p1=4", "p2=1"};
    EXPECT_EQ(column(db, "SELECT page_id || '=' || last_version FROM wiki_page_versions ORDER BY page_id"), versions);
  }
  if (version >= 8) {
    // For s2 only the newer claim, b, turns into an open row again. The claim c on s1 stays
    // closed, because row 1 of the same step and target is already open.
    EXPECT_EQ(column(db, "SELECT step_id || '|' || applied_at || '|' || coalesce(reverted_at, 'open') FROM setup_changes "
                         "ORDER BY id"),
              (std::vector<std::string>{"s1|a|open", "s2|a|claimed 2026-03-05T14:07:09Z window", "s2|b|open",
                                        "s1|c|claimed 2026-03-05T14:07:09Z window"}));
    EXPECT_EQ(migrate_scalar(db, "SELECT state || '|' || coalesce(profile_before, 'NULL') || '|' || "
                                 "coalesce(claimed_by, 'NULL') FROM setup_changes WHERE id = 1"),
              "applied|NULL|NULL");
  }
  if (version >= 11) {
    EXPECT_EQ(migrate_scalar(db, "SELECT coalesce(compare_mode, compare_event, 'NULL') FROM saved_reports"), "NULL");
  }
}

// The end of Range is left out, so this runs versions 0 to 18. The block of fill for version 20 is
// reached only from the next test.
INSTANTIATE_TEST_SUITE_P(Versions, DbMigrateFrom, ::testing::Range(0, 19));

// Only a page whose texts are known to hold no restored value is searched
// by its shown text at once; the others are searched as text of unknown
// origin until next written.
TEST(DbMigrate, PagesThatRestoreNothingAreIndexedAsShown) {
  const TestDir dir;
  Connection connection = old_file(dir.file("qel.db"), 20);
  fill(connection.get(), 20);
  auto handle = open_and_migrate(std::move(connection));
  ASSERT_TRUE(handle.has_value()) << to_string(handle.error());
  sqlite3* db = handle->connection.get();
  EXPECT_EQ(migrate_scalar(db, "PRAGMA user_version"), "22");
  // p2 is absent because its list for body_compiled is not empty; p1 has empty lists for both
  // texts. The join on rowid also checks that the entry points at the right page.
  EXPECT_EQ(column(db, "SELECT p.id || '|' || s.page_id || '|' || s.title || '|' || s.body FROM wiki_pages_shown s "
                       "JOIN wiki_pages p ON p.rowid = s.page_rowid"),
            std::vector<std::string>{"p1|p1|Title one|Body one"});
  EXPECT_EQ(migrate_scalar(db, "SELECT count(*) FROM wiki_pages_shown_fts WHERE wiki_pages_shown_fts MATCH 'one'"), "1");
  // The title still reads Title one, so a refreshed entry would go on matching. Zero matches means
  // the page left this index altogether, and a bare UPDATE was enough to do it.
  exec(db, "UPDATE wiki_pages SET body_compiled = 'Body three' WHERE id = 'p1';");
  EXPECT_EQ(migrate_scalar(db, "SELECT count(*) FROM wiki_pages_shown_fts WHERE wiki_pages_shown_fts MATCH 'one'"), "0");
}

TEST(DbMigrate, CurrentVersionWritesNothing) {
  const TestDir dir;
  auto handle = open_and_migrate(*open_connection(dir.file("qel.db")));
  ASSERT_TRUE(handle.has_value());
  sqlite3* db = handle->connection.get();
  // This counter covers rows inserted, updated or deleted on the connection, but not CREATE or
  // DROP, so the schema is compared as well.
  const auto before = sqlite3_total_changes64(db);
  const auto schema_before = schema(db);
  ASSERT_TRUE(migrate(db).has_value());
  EXPECT_EQ(sqlite3_total_changes64(db), before);
  EXPECT_EQ(schema(db), schema_before);
}

TEST(DbMigrate, EarlierScriptsDoNotRunAgain) {
  const TestDir dir;
  // Migration goes on from script 6, so whatever scripts 1 to 5 made is taken as it is found, even
  // with a part removed.
  Connection connection = old_file(dir.file("qel.db"), 5);
  // Script 1 would make this index again if it ran a second time.
  exec(connection.get(), "DROP INDEX idx_audit_events_trace_id;");
  auto handle = open_and_migrate(std::move(connection));
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(migrate_scalar(handle->connection.get(), "SELECT count(*) FROM sqlite_schema WHERE name = 'idx_audit_events_trace_id'"),
            "0");
  EXPECT_EQ(migrate_scalar(handle->connection.get(), "SELECT count(*) FROM sqlite_schema WHERE name = 'access_checks'"), "1");
}

TEST(DbMigrate, NewerFileIsRefusedAndLeftAlone) {
  const TestDir dir;
  // At version 0 no script has run, which is why the table made below is the only name expected in
  // the file at the end.
  Connection connection = old_file(dir.file("qel.db"), 0);
  const std::string newer = std::to_string(kSchemaVersion + 1);
  exec(connection.get(), "CREATE TABLE future (x); PRAGMA user_version = " + newer + ";");
  // Opening a newer file succeeds; the refusal comes from migrate.
  auto handle = open_client_db(std::move(connection));
  ASSERT_TRUE(handle.has_value());
  sqlite3* db = handle->connection.get();
  const auto result = migrate(db);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ClientDbError::Kind::Migration);
  EXPECT_EQ(to_string(result.error()),
            "migration error: Attempt to migrate a database with a migration number that is too high");
  EXPECT_EQ(migrate_scalar(db, "PRAGMA user_version"), newer);
  EXPECT_EQ(column(db, "SELECT name FROM sqlite_schema"), std::vector<std::string>{"future"});
}

TEST(DbMigrate, FailureHalfWayKeepsTheOldFile) {
  const TestDir dir;
  Connection connection = old_file(dir.file("qel.db"), 14);
  // Script 15 succeeds, script 16 then meets a table made by hand.
  exec(connection.get(), "CREATE TABLE wiki_sync_settings (id INTEGER PRIMARY KEY);");
  // Taken after the table is made by hand, so that table belongs to the state that must survive.
  const auto schema_before = schema(connection.get());
  auto handle = open_client_db(std::move(connection));
  ASSERT_TRUE(handle.has_value());
  sqlite3* db = handle->connection.get();
  const auto result = migrate(db);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ClientDbError::Kind::Migration);
  EXPECT_TRUE(to_string(result.error()).starts_with("migration error: script 16 failed: table wiki_sync_settings already exists"))
      << to_string(result.error());
  // Still 14 although script 15 went through: the scripts of one run are kept or undone together,
  // never half of them.
  EXPECT_EQ(migrate_scalar(db, "PRAGMA user_version"), "14");
  EXPECT_EQ(schema(db), schema_before);
  // 1 means no transaction is left open, so the connection can be used again after the failure.
  EXPECT_EQ(sqlite3_get_autocommit(db), 1);
}

}  // namespace
}  // namespace qel_exec_core::db
