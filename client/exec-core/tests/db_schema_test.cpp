// The schema of a new qel.db, row by row of sqlite_schema, and the
// constraints that the stores rely on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "qel_exec_core/db/handle.hpp"
#include "test_dir.hpp"
#include "qel_exec_core/db/migrate.hpp"

namespace qel_exec_core::db {
namespace {

namespace fs = std::filesystem;

using qel_exec_core::testing::TestDir;

// Three steps in a fixed order: open the file, hand the connection over to open_client_db, then
// migrate through the raw pointer of the handle that now owns it. After the move `connection` must
// not be used again. The checks are EXPECT because gtest's ASSERT macros return without a value
// and so do not compile in a function with a result.
DbHandle open_migrated(const fs::path& path) {
  auto connection = open_connection(path.string());
  EXPECT_TRUE(connection.has_value());
  auto handle = open_client_db(std::move(*connection));
  EXPECT_TRUE(handle.has_value());
  const auto migrated = migrate(handle->connection.get());
  EXPECT_TRUE(migrated.has_value()) << (migrated ? "" : to_string(migrated.error()));
  // The handle sits inside the expected object, so a plain return would not move it; the explicit
  // move passes the open connection to the caller.
  return std::move(*handle);
}

// Whitespace runs become one blank; blanks next to punctuation go.
std::string normalise(std::string_view sql) {
  // Example: `a  ( b , c ) d` becomes `a(b,c) d`. The blank after a closing bracket stays, because
  // only an opening bracket or a comma in front swallows it. Quotes are not recognised, so string
  // literals are squeezed in the same way, on both sides of the comparison. Letter case and blanks
  // around operators are not evened out: `x=1` and `x = 1` stay different.
  std::string out;
  bool blank = false;
  for (const char c : sql) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      // A blank is only remembered here and written with the next character, so a run counts once
      // and trailing whitespace is never written.
      blank = true;
      continue;
    }
    const bool punct = c == '(' || c == ')' || c == ',';
    if (blank && !out.empty() && !punct && out.back() != '(' && out.back() != ',') out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// One row of sqlite_schema. Equality covers all four fields but order only type and name, so two
// rows may tie in sorting and still be unequal. A search for an object must therefore go by type
// and name: with == a changed definition would look like a missing row plus an extra one.
struct SchemaRow {
  std::string type, name, tbl_name;
  std::optional<std::string> sql;
  friend bool operator==(const SchemaRow&, const SchemaRow&) = default;
  friend auto operator<=>(const SchemaRow& a, const SchemaRow& b) {
    return std::tie(a.type, a.name) <=> std::tie(b.type, b.name);
  }
  friend void PrintTo(const SchemaRow& r, std::ostream* os) {
    *os << r.type << " " << r.name << " on " << r.tbl_name << ": " << r.sql.value_or("NULL");
  }
};

std::vector<SchemaRow> schema_rows(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &st, nullptr),
            SQLITE_OK);
  std::vector<SchemaRow> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // The copy is needed, as the pointer from sqlite3_column_text is valid only until the next
    // step or finalize. It is null for an SQL NULL, from which std::string may not be built, so
    // column 3 is tested for NULL before this is called on it.
    auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
    SchemaRow row{text(0), text(1), text(2), std::nullopt};
    if (sqlite3_column_type(st, 3) != SQLITE_NULL) row.sql = normalise(text(3));
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  // Differences are then reported by type and name rather than in the order in which the objects
  // were created.
  std::ranges::sort(rows);
  return rows;
}

SchemaRow table(const char* name, const char* sql) { return {"table", name, name, normalise(sql)}; }
// Pass nullptr as `sql` for an sqlite_autoindex row; it becomes an absent value, which matches the
// NULL that schema_rows reads.
SchemaRow index(const char* name, const char* table, const char* sql) {
  return {"index", name, table, sql == nullptr ? std::nullopt : std::optional(normalise(sql))};
}
// `table` is the table whose change fires the trigger, not the one its body writes to:
// wiki_pages_shown_page_ad deletes from wiki_pages_shown but belongs to wiki_pages. The SQL is
// copied during the call, so c_str() of a temporary string is a valid argument.
SchemaRow trigger(const char* name, const char* sql, const char* table = "wiki_pages") {
  return {"trigger", name, table, normalise(sql)};
}

// Condition shared by the insert and update triggers that fill the sync queue. Both halves must
// hold: sync switched on, and a tenant that is more than blanks. With no profile row the tenant
// length comes out as 0, and with no settings row the first comparison gives NULL. In both cases
// the trigger does not fire, and the page write goes through without a queue entry.
constexpr const char* kSyncWhen =
    "(SELECT enabled FROM wiki_sync_settings WHERE id = 1) = 1 "
    "AND length(trim(coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''))) > 0";
// Queues a snapshot of the page, so later edits do not alter an entry already waiting. Without
// restored_spans the title is cut to its first 513 characters and the body to 65537, so a title of
// 600 characters is queued as 513; with restored_spans both go in whole. Nothing merges entries:
// three edits of the text leave three rows for the page, until deleting the page clears them.
constexpr const char* kSyncInsert =
    "INSERT INTO wiki_sync_queue (tenant_id, page_id, page_version, title, body, restored_spans) "
    "VALUES (coalesce((SELECT tenant_id FROM profile WHERE id = 1), ''), new.id, new.version, "
    "CASE WHEN new.restored_spans IS NULL THEN substr(new.title, 1, 513) ELSE new.title END, "
    "CASE WHEN new.restored_spans IS NULL THEN substr(new.body_compiled, 1, 65537) ELSE new.body_compiled END, "
    "new.restored_spans);";
// Keeps the highest version a page id has had. If the row holds 5 and the page is written with
// version 3, max leaves 5. No trigger removes the row when the page is deleted, and it has no
// foreign key, so a page created again under the same id at version 1 still finds 5 here. The
// check last_version > 0 reaches the page too: inserting one with version 0 fails inside the
// trigger, and the page is not stored.
constexpr const char* kVersionUpsert =
    "INSERT INTO wiki_page_versions (page_id, last_version) VALUES (new.id, new.version) "
    "ON CONFLICT (page_id) DO UPDATE SET last_version = max(last_version, excluded.last_version);";

// The list must also name the rows that SQLite adds by itself. On a rowid table, a UNIQUE column
// or a key other than a single INTEGER PRIMARY KEY adds an sqlite_autoindex row, and the first
// AUTOINCREMENT adds sqlite_sequence. Each FTS5 table here brings four more tables, ending in
// _data, _idx, _docsize and _config, but no _content, because its text lives in another table.
// Column order counts as well: SQLite writes a column added by ALTER TABLE after the last existing
// one.
std::vector<SchemaRow> expected_schema() {
  // Entries may stand in any order, as the list is sorted at the end. The FTS5 tables only index
  // text kept elsewhere, so triggers must keep them in step: a 'delete' row needs the old title
  // and body exactly as indexed, and an update therefore removes the old text before it adds the
  // new. A change of title, body_compiled or restored_spans in wiki_pages deletes the page's row
  // in wiki_pages_shown, and that delete fires wiki_pages_shown_ad, which clears the second index.
  std::vector<SchemaRow> rows = {
      table("profile", R"(CREATE TABLE profile (
        id INTEGER PRIMARY KEY CHECK (id = 1), tenant_id TEXT NOT NULL, ws_endpoint TEXT NOT NULL,
        api_key_alias TEXT NOT NULL, extra_json TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL))"),
      // The rebuild renames the table, and SQLite quotes the new name.
      table("mapping_aliases", R"(CREATE TABLE "mapping_aliases" (
        id INTEGER PRIMARY KEY AUTOINCREMENT, pseudonym TEXT NOT NULL UNIQUE, real_value TEXT NOT NULL,
        real_value_hash TEXT NOT NULL,
        category TEXT NOT NULL CHECK (category IN ('user', 'counterparty', 'email', 'phone', 'inn', 'snils',
          'passport', 'ws', 'os_user', 'host', 'ip', 'path', 'sess', 'job', 'args')),
        related_keys TEXT NOT NULL DEFAULT '[]', source TEXT NOT NULL, first_seen_at TEXT NOT NULL,
        last_used_at TEXT NOT NULL, login_places_only INTEGER))"),
      index("sqlite_autoindex_mapping_aliases_1", "mapping_aliases", nullptr),
      index("idx_mapping_aliases_hash_category", "mapping_aliases",
            "CREATE INDEX idx_mapping_aliases_hash_category ON mapping_aliases (real_value_hash, category)"),
      index("uq_mapping_aliases_real_value_category", "mapping_aliases",
            "CREATE UNIQUE INDEX uq_mapping_aliases_real_value_category ON mapping_aliases (real_value_hash, category)"),
      table("sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"),
      table("audit_events", R"(CREATE TABLE audit_events (
        id INTEGER PRIMARY KEY AUTOINCREMENT, trace_id TEXT NOT NULL, mcp_server TEXT NOT NULL,
        tool_name TEXT NOT NULL, args_hash TEXT NOT NULL, result_hash TEXT, status TEXT NOT NULL,
        duration_ms INTEGER NOT NULL CHECK (duration_ms >= 0), created_at TEXT NOT NULL))"),
      index("idx_audit_events_trace_id", "audit_events", "CREATE INDEX idx_audit_events_trace_id ON audit_events (trace_id)"),
      index("idx_audit_events_created_at", "audit_events",
            "CREATE INDEX idx_audit_events_created_at ON audit_events (created_at)"),
      table("advisory_log", R"(CREATE TABLE advisory_log (
        id INTEGER PRIMARY KEY AUTOINCREMENT, capability TEXT NOT NULL,
        decision TEXT NOT NULL CHECK (decision IN ('proposed', 'declined', 'installed')),
        context TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL))"),
      index("idx_advisory_log_capability_created_at", "advisory_log",
            "CREATE INDEX idx_advisory_log_capability_created_at ON advisory_log (capability, created_at DESC)"),
      table("wiki_pages", R"(CREATE TABLE wiki_pages (
        id TEXT NOT NULL PRIMARY KEY, concept_id TEXT NOT NULL,
        layer TEXT NOT NULL CHECK (layer IN ('reference', 'pattern', 'approach', 'capability_advisory')),
        title TEXT NOT NULL, body_compiled TEXT NOT NULL, body_timeline TEXT NOT NULL DEFAULT '',
        body_natural TEXT, body_code TEXT, parent_id TEXT REFERENCES wiki_pages (id),
        tags TEXT NOT NULL DEFAULT '', applies_to_skills TEXT NOT NULL DEFAULT '', source TEXT NOT NULL,
        status TEXT NOT NULL CHECK (status IN ('active', 'deprecated', 'review')),
        protected INTEGER NOT NULL DEFAULT 0 CHECK (protected IN (0, 1)), version INTEGER NOT NULL DEFAULT 1,
        last_validated TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, restored_spans TEXT))"),
      index("sqlite_autoindex_wiki_pages_1", "wiki_pages", nullptr),
      index("idx_wiki_pages_concept_id", "wiki_pages", "CREATE INDEX idx_wiki_pages_concept_id ON wiki_pages (concept_id)"),
      index("idx_wiki_pages_layer", "wiki_pages", "CREATE INDEX idx_wiki_pages_layer ON wiki_pages (layer)"),
      index("idx_wiki_pages_status_active", "wiki_pages",
            "CREATE INDEX idx_wiki_pages_status_active ON wiki_pages (status) WHERE status = 'active'"),
      index("idx_wiki_pages_last_validated", "wiki_pages",
            "CREATE INDEX idx_wiki_pages_last_validated ON wiki_pages (last_validated)"),
      table("wiki_links", R"(CREATE TABLE wiki_links (
        from_id TEXT NOT NULL REFERENCES wiki_pages (id) ON DELETE CASCADE,
        to_id TEXT NOT NULL REFERENCES wiki_pages (id) ON DELETE CASCADE,
        link_type TEXT NOT NULL DEFAULT 'related', weight REAL NOT NULL DEFAULT 1.0,
        source_extraction TEXT NOT NULL CHECK (source_extraction IN ('manual', 'regex_auto', 'llm_suggest')),
        PRIMARY KEY (from_id, to_id, link_type)))"),
      index("sqlite_autoindex_wiki_links_1", "wiki_links", nullptr),
      index("idx_wiki_links_to_id", "wiki_links", "CREATE INDEX idx_wiki_links_to_id ON wiki_links (to_id)"),
      table("wiki_entities", R"(CREATE TABLE wiki_entities (
        id TEXT NOT NULL PRIMARY KEY, entity_type TEXT NOT NULL, canonical_name TEXT NOT NULL,
        aliases TEXT NOT NULL DEFAULT '', parent_entity_id TEXT REFERENCES wiki_entities (id),
        metadata TEXT NOT NULL DEFAULT '{}', first_seen_in_chunk TEXT REFERENCES wiki_pages (id),
        created_at TEXT NOT NULL))"),
      index("sqlite_autoindex_wiki_entities_1", "wiki_entities", nullptr),
      index("uq_wiki_entities_type_canonical", "wiki_entities",
            "CREATE UNIQUE INDEX uq_wiki_entities_type_canonical ON wiki_entities (entity_type, canonical_name)"),
      index("idx_wiki_entities_entity_type", "wiki_entities",
            "CREATE INDEX idx_wiki_entities_entity_type ON wiki_entities (entity_type)"),
      table("wiki_proposals", R"(CREATE TABLE wiki_proposals (
        id TEXT NOT NULL PRIMARY KEY, proposal_kind TEXT NOT NULL CHECK (proposal_kind IN ('create', 'update')),
        target_page_id TEXT NOT NULL, diff TEXT NOT NULL,
        significance TEXT NOT NULL CHECK (significance IN ('low', 'medium', 'high')),
        confidence TEXT NOT NULL CHECK (confidence IN ('low', 'medium', 'high')),
        status TEXT NOT NULL CHECK (status IN ('pending', 'applied', 'rejected', 'expired')),
        important INTEGER NOT NULL DEFAULT 0 CHECK (important IN (0, 1)), source_trace_id TEXT,
        created_at TEXT NOT NULL, resolved_at TEXT,
        guard_reason TEXT CHECK (guard_reason IN ('protected', 'destructive')), restored_spans TEXT))"),
      index("sqlite_autoindex_wiki_proposals_1", "wiki_proposals", nullptr),
      index("idx_wiki_proposals_status_created", "wiki_proposals",
            "CREATE INDEX idx_wiki_proposals_status_created ON wiki_proposals (status, created_at)"),
      index("idx_wiki_proposals_target_page", "wiki_proposals",
            "CREATE INDEX idx_wiki_proposals_target_page ON wiki_proposals (target_page_id, status)"),
      table("wiki_changes", R"(CREATE TABLE wiki_changes (
        id INTEGER PRIMARY KEY AUTOINCREMENT, page_id TEXT NOT NULL,
        change_kind TEXT NOT NULL CHECK (change_kind IN ('create', 'update', 'delete')),
        payload_before TEXT, payload_after TEXT, proposal_id TEXT REFERENCES wiki_proposals (id),
        actor TEXT NOT NULL, trace_id TEXT, applied_at TEXT NOT NULL, undo_until_at TEXT,
        significance TEXT, confidence TEXT, auto_decision TEXT))"),
      index("idx_wiki_changes_page_applied", "wiki_changes",
            "CREATE INDEX idx_wiki_changes_page_applied ON wiki_changes (page_id, applied_at DESC)"),
      index("idx_wiki_changes_undo_until", "wiki_changes",
            "CREATE INDEX idx_wiki_changes_undo_until ON wiki_changes (undo_until_at) WHERE undo_until_at IS NOT NULL"),
      table("wiki_pages_fts", R"(CREATE VIRTUAL TABLE wiki_pages_fts USING fts5(
        title, body_compiled, content = 'wiki_pages', content_rowid = 'rowid',
        tokenize = 'unicode61 remove_diacritics 2'))"),
      table("wiki_pages_fts_data", "CREATE TABLE 'wiki_pages_fts_data'(id INTEGER PRIMARY KEY, block BLOB)"),
      table("wiki_pages_fts_idx", "CREATE TABLE 'wiki_pages_fts_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID"),
      table("wiki_pages_fts_docsize", "CREATE TABLE 'wiki_pages_fts_docsize'(id INTEGER PRIMARY KEY, sz BLOB)"),
      table("wiki_pages_fts_config", "CREATE TABLE 'wiki_pages_fts_config'(k PRIMARY KEY, v) WITHOUT ROWID"),
      trigger("wiki_pages_ai", R"(CREATE TRIGGER wiki_pages_ai AFTER INSERT ON wiki_pages BEGIN
        INSERT INTO wiki_pages_fts (rowid, title, body_compiled) VALUES (new.rowid, new.title, new.body_compiled);
        END)"),
      trigger("wiki_pages_ad", R"(CREATE TRIGGER wiki_pages_ad AFTER DELETE ON wiki_pages BEGIN
        INSERT INTO wiki_pages_fts (wiki_pages_fts, rowid, title, body_compiled)
        VALUES ('delete', old.rowid, old.title, old.body_compiled); END)"),
      trigger("wiki_pages_au", R"(CREATE TRIGGER wiki_pages_au AFTER UPDATE ON wiki_pages BEGIN
        INSERT INTO wiki_pages_fts (wiki_pages_fts, rowid, title, body_compiled)
        VALUES ('delete', old.rowid, old.title, old.body_compiled);
        INSERT INTO wiki_pages_fts (rowid, title, body_compiled) VALUES (new.rowid, new.title, new.body_compiled);
        END)"),
      table("wiki_pages_shown", R"(CREATE TABLE wiki_pages_shown (
        page_rowid INTEGER PRIMARY KEY, page_id TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL))"),
      index("wiki_pages_shown_page", "wiki_pages_shown",
            "CREATE INDEX wiki_pages_shown_page ON wiki_pages_shown (page_id)"),
      table("wiki_pages_shown_fts", R"(CREATE VIRTUAL TABLE wiki_pages_shown_fts USING fts5(
        title, body, content = 'wiki_pages_shown', content_rowid = 'page_rowid',
        tokenize = 'unicode61 remove_diacritics 2'))"),
      table("wiki_pages_shown_fts_data", "CREATE TABLE 'wiki_pages_shown_fts_data'(id INTEGER PRIMARY KEY, block BLOB)"),
      table("wiki_pages_shown_fts_idx",
            "CREATE TABLE 'wiki_pages_shown_fts_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID"),
      table("wiki_pages_shown_fts_docsize", "CREATE TABLE 'wiki_pages_shown_fts_docsize'(id INTEGER PRIMARY KEY, sz BLOB)"),
      table("wiki_pages_shown_fts_config", "CREATE TABLE 'wiki_pages_shown_fts_config'(k PRIMARY KEY, v) WITHOUT ROWID"),
      trigger("wiki_pages_shown_ai", R"(CREATE TRIGGER wiki_pages_shown_ai AFTER INSERT ON wiki_pages_shown BEGIN
        INSERT INTO wiki_pages_shown_fts (rowid, title, body) VALUES (new.page_rowid, new.title, new.body); END)",
              "wiki_pages_shown"),
      trigger("wiki_pages_shown_ad", R"(CREATE TRIGGER wiki_pages_shown_ad AFTER DELETE ON wiki_pages_shown BEGIN
        INSERT INTO wiki_pages_shown_fts (wiki_pages_shown_fts, rowid, title, body)
        VALUES ('delete', old.page_rowid, old.title, old.body); END)",
              "wiki_pages_shown"),
      trigger("wiki_pages_shown_au", R"(CREATE TRIGGER wiki_pages_shown_au AFTER UPDATE ON wiki_pages_shown BEGIN
        INSERT INTO wiki_pages_shown_fts (wiki_pages_shown_fts, rowid, title, body)
        VALUES ('delete', old.page_rowid, old.title, old.body);
        INSERT INTO wiki_pages_shown_fts (rowid, title, body) VALUES (new.page_rowid, new.title, new.body); END)",
              "wiki_pages_shown"),
      trigger("wiki_pages_shown_page_ad", R"(CREATE TRIGGER wiki_pages_shown_page_ad AFTER DELETE ON wiki_pages BEGIN
        DELETE FROM wiki_pages_shown WHERE page_rowid = old.rowid; END)"),
      trigger("wiki_pages_shown_page_au",
              R"(CREATE TRIGGER wiki_pages_shown_page_au AFTER UPDATE OF title, body_compiled, restored_spans ON wiki_pages
        BEGIN DELETE FROM wiki_pages_shown WHERE page_rowid = old.rowid; END)"),
      table("kb_version_cache", R"(CREATE TABLE kb_version_cache (
        id INTEGER PRIMARY KEY DEFAULT 1 CHECK (id = 1), last_known_kb_version INTEGER NOT NULL DEFAULT 0,
        last_seen_at TEXT NOT NULL, acknowledged_kb_version INTEGER, acknowledged_at TEXT))"),
      table("report_summaries", R"(CREATE TABLE report_summaries (
        infobase TEXT NOT NULL CHECK (length(infobase) > 0), period_days INTEGER NOT NULL CHECK (period_days > 0),
        period_from INTEGER NOT NULL, period_to INTEGER NOT NULL CHECK (period_to > period_from),
        summary TEXT NOT NULL, paragraphs TEXT NOT NULL, hardware_verdict TEXT, skill_version TEXT,
        created_at TEXT NOT NULL, PRIMARY KEY (infobase, period_days)))"),
      index("sqlite_autoindex_report_summaries_1", "report_summaries", nullptr),
      table("setup_changes", R"(CREATE TABLE setup_changes (
        id INTEGER PRIMARY KEY AUTOINCREMENT, step_id TEXT NOT NULL CHECK (length(step_id) > 0),
        target TEXT NOT NULL, undo_args TEXT NOT NULL, applied_at TEXT NOT NULL, reverted_at TEXT,
        state TEXT NOT NULL DEFAULT 'applied' CHECK (state IN ('applied', 'unknown')), profile_before TEXT, claimed_by TEXT))"),
      index("setup_changes_active", "setup_changes",
            "CREATE UNIQUE INDEX setup_changes_active ON setup_changes (step_id, target) WHERE reverted_at IS NULL"),
      table("saved_reports", R"(CREATE TABLE saved_reports (
        id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL CHECK (length(trim(name)) > 0),
        infobase TEXT NOT NULL CHECK (length(infobase) > 0), period_from INTEGER NOT NULL,
        period_to INTEGER NOT NULL CHECK (period_to > period_from), compare_from INTEGER, compare_to INTEGER,
        report TEXT NOT NULL, report_format INTEGER NOT NULL CHECK (report_format >= 1), summary TEXT,
        rules_versions TEXT NOT NULL, apdex_targets TEXT NOT NULL, chart_points TEXT, change_marks TEXT,
        saved_at TEXT NOT NULL,
        compare_mode TEXT CHECK (compare_mode IS NULL OR (compare_mode IN ('previous', 'event', 'baseline')
          AND compare_from IS NOT NULL)),
        compare_event TEXT CHECK ((compare_event IS NULL) = (compare_mode IS NOT 'event')),
        CHECK ((compare_from IS NULL) = (compare_to IS NULL)),
        CHECK (compare_to IS NULL OR compare_to > compare_from)))"),
      table("capacity_forecasts", R"(CREATE TABLE capacity_forecasts (
        id INTEGER PRIMARY KEY AUTOINCREMENT, saved_at TEXT NOT NULL, lower REAL, upper REAL,
        max_people REAL NOT NULL CHECK (max_people >= 0), stop TEXT NOT NULL, window_end INTEGER NOT NULL,
        CHECK (lower IS NOT NULL OR upper IS NULL), CHECK (lower IS NULL OR upper IS NULL OR lower <= upper)))"),
      table("access_checks", R"(CREATE TABLE access_checks (
        infobase_id TEXT NOT NULL COLLATE NOCASE, role TEXT NOT NULL CHECK (role IN ('infobase_admin', 'db')),
        state TEXT NOT NULL CHECK (state IN ('ok', 'no_rights', 'login_failed', 'unverified')),
        account TEXT NOT NULL, own INTEGER NOT NULL CHECK (own IN (0, 1)), detail TEXT,
        checked_at TEXT NOT NULL, source TEXT NOT NULL CHECK (source IN ('check', 'collection')),
        PRIMARY KEY (infobase_id, role)))"),
      index("sqlite_autoindex_access_checks_1", "access_checks", nullptr),
      table("wiki_sync_settings", R"(CREATE TABLE wiki_sync_settings (
        id INTEGER PRIMARY KEY CHECK (id = 1), enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0, 1))))"),
      table("wiki_sync_queue", R"(CREATE TABLE wiki_sync_queue (
        id INTEGER PRIMARY KEY AUTOINCREMENT, tenant_id TEXT NOT NULL, page_id TEXT NOT NULL,
        page_version INTEGER NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL,
        attempts INTEGER NOT NULL DEFAULT 0, next_attempt_at INTEGER NOT NULL DEFAULT 0, restored_spans TEXT))"),
      index("wiki_sync_due", "wiki_sync_queue",
            "CREATE INDEX wiki_sync_due ON wiki_sync_queue (tenant_id, next_attempt_at, id)"),
      trigger("wiki_sync_after_insert", (std::string("CREATE TRIGGER wiki_sync_after_insert AFTER INSERT ON wiki_pages WHEN ") +
                                         kSyncWhen + " BEGIN " + kSyncInsert + " END").c_str()),
      trigger("wiki_sync_after_update",
              (std::string("CREATE TRIGGER wiki_sync_after_update AFTER UPDATE ON wiki_pages WHEN "
                           "(old.title IS NOT new.title OR old.body_compiled IS NOT new.body_compiled "
                           "OR old.restored_spans IS NOT new.restored_spans) AND ") +
               kSyncWhen + " BEGIN " + kSyncInsert + " END").c_str()),
      trigger("wiki_sync_after_delete", R"(CREATE TRIGGER wiki_sync_after_delete AFTER DELETE ON wiki_pages BEGIN
        DELETE FROM wiki_sync_queue WHERE page_id = old.id; END)"),
      table("wiki_page_versions", R"(CREATE TABLE wiki_page_versions (
        page_id TEXT NOT NULL PRIMARY KEY, last_version INTEGER NOT NULL CHECK (last_version > 0)))"),
      index("sqlite_autoindex_wiki_page_versions_1", "wiki_page_versions", nullptr),
      trigger("wiki_page_version_after_insert",
              (std::string("CREATE TRIGGER wiki_page_version_after_insert AFTER INSERT ON wiki_pages BEGIN ") +
               kVersionUpsert + " END").c_str()),
      trigger("wiki_page_version_after_update",
              (std::string("CREATE TRIGGER wiki_page_version_after_update AFTER UPDATE OF version ON wiki_pages BEGIN ") +
               kVersionUpsert + " END").c_str()),
  };
  std::ranges::sort(rows);
  return rows;
}

// Compares in both directions: the first loop finds missing and changed objects, the second finds
// objects that are not expected. Failures are added without stopping, so one run shows all
// differences.
TEST(DbSchema, NewFileHasExactlyTheSchema) {
  // Declared before the handle and so destroyed after it: the handle is gone by the time the
  // directory object goes.
  const TestDir dir;
  const DbHandle handle = open_migrated(dir.file("qel.db"));
  const auto actual = schema_rows(handle.connection.get());
  const auto expected = expected_schema();
  for (const auto& row : expected) {
    // Found by type and name, so that a changed definition is reported with both texts instead of
    // as missing. tie makes tuples of references and compares the strings behind them without
    // copies.
    const auto it = std::ranges::find(actual, std::tie(row.type, row.name), [](const SchemaRow& r) {
      return std::tie(r.type, r.name);
    });
    if (it == actual.end()) {
      ADD_FAILURE() << "missing " << row.type << " " << row.name;
    } else {
      EXPECT_EQ(*it, row) << row.name << "\nactual:   " << it->sql.value_or("NULL")
                          << "\nexpected: " << row.sql.value_or("NULL");
    }
  }
  for (const auto& row : actual) {
    // By name alone: an object whose type differs from the expected one was already reported as
    // missing above and is not reported twice.
    if (std::ranges::find(expected, row.name, &SchemaRow::name) == expected.end()) {
      ADD_FAILURE() << "unexpected " << row.type << " " << row.name << ": " << row.sql.value_or("NULL");
    }
  }
  // An extra object that shares its name with an expected one of another type passes both loops;
  // only the count shows it.
  EXPECT_EQ(actual.size(), expected.size());
}

// Checks the rows that a migration has to write itself. To the sync triggers a missing settings
// row and enabled = 0 look the same, since neither lets them fire, so only a direct count tells
// the two apart.
TEST(DbSchema, SingleRowsAreCreated) {
  const TestDir dir;
  const DbHandle handle = open_migrated(dir.file("qel.db"));
  sqlite3_stmt* st = nullptr;
  // Three scalar subqueries in one statement, so a single step gives all results as columns 0 to
  // 2. The wanted values are part of the WHERE conditions: a row with other values counts as 0,
  // the same as no row.
  ASSERT_EQ(sqlite3_prepare_v2(handle.connection.get(),
                               "SELECT (SELECT count(*) FROM kb_version_cache WHERE id = 1 AND last_known_kb_version = 0 "
                               "AND last_seen_at = '' AND acknowledged_kb_version IS NULL), "
                               "(SELECT count(*) FROM wiki_sync_settings WHERE id = 1 AND enabled = 0), "
                               "(SELECT count(*) FROM profile)",
                               -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  EXPECT_EQ(sqlite3_column_int(st, 1), 1);
  // The migration makes no profile row, so on a new file the sync condition fails on the tenant
  // too, even once sync is switched on.
  EXPECT_EQ(sqlite3_column_int(st, 2), 0);
  sqlite3_finalize(st);
}

// One statement run against a newly migrated database of its own, so cases do not see each other's
// rows. The text fields are bare pointers that own nothing; what they point to must outlive the
// tests, as literals and the namespace-scope strings below do.
struct ConstraintCase {
  // Becomes the suffix of the test name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* name;
  const char* setup;  // runs first and must succeed
  const char* statement;
  bool accepted;
};

// The row that second_profile collides with on id 1; its other values do not matter there, since
// the primary key alone decides. profile_id_2 needs no such row, because the check id = 1 refuses
// it even in an empty table. Together the two rules limit the table to one row.
constexpr const char* kDbSchemaProfile =
    "INSERT INTO profile (id, tenant_id, ws_endpoint, api_key_alias, created_at, updated_at) "
    "VALUES (1, 't', 'wss://x', 'k', 'a', 'b');";
// Base row for the two uniqueness cases, each of which repeats one key and changes the other.
// alias_same_value_category brings the new pseudonym user_2 with hash h1 and category user, and
// meets the unique index on that pair. alias_same_pseudonym brings hash h2 but keeps user_1, and
// meets UNIQUE on pseudonym. real_value itself is in no index, so equal values are caught only
// through equal hashes.
constexpr const char* kDbSchemaAlias =
    "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
    "last_used_at) VALUES ('user_1', 'Ivanov', 'h1', 'user', 'regex', 'a', 'a');";
// Gives link_to_missing_page a valid from_id, so the absent to_id is all that is wrong. SQLite
// does not enforce foreign keys by default, so that case also needs open_migrated to return a
// connection with them on. The insert fires the triggers of wiki_pages as well: the search index
// and the version table get an entry, the sync queue does not, as sync is off in a new database.
constexpr const char* kDbSchemaPage =
    "INSERT INTO wiki_pages (id, concept_id, layer, title, body_compiled, source, status, created_at, updated_at) "
    "VALUES ('p1', 'c', 'reference', 'T', 'B', '{}', 'active', 'a', 'a');";
constexpr const char* kReport =
    "INSERT INTO saved_reports (name, infobase, period_from, period_to, compare_from, compare_to, report, "
    "report_format, rules_versions, apdex_targets, saved_at, compare_mode, compare_event) VALUES ";

// Name, infobase and the period 0 to 10 are fixed and valid, so only the tail can break a rule.
// The tail must hold nine values, from compare_from to compare_event, in the column order of
// kReport. chart_points and change_marks are not in that list and become NULL.
std::string report(const char* tail) { return std::string(kReport) + "('r', 'all', 0, 10, " + tail + ");"; }

class DbConstraints : public ::testing::TestWithParam<ConstraintCase> {};

// Runs plain SQL with none of the store code, so the outcome depends on the table definitions and
// not on checks made before a write.
TEST_P(DbConstraints, TableDecides) {
  const ConstraintCase& c = GetParam();
  const TestDir dir;
  const DbHandle handle = open_migrated(dir.file("qel.db"));
  sqlite3* db = handle.connection.get();
  // A failed setup stops the case: without the base row, a statement meant to be refused could be
  // accepted.
  ASSERT_EQ(sqlite3_exec(db, c.setup, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  const int rc = sqlite3_exec(db, c.statement, nullptr, nullptr, nullptr);
  if (c.accepted) {
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
  } else {
    // CHECK, UNIQUE, primary key and foreign key failures share this primary code, and
    // sqlite3_exec returns it as long as extended result codes are off on the connection. A
    // misspelt column gives SQLITE_ERROR, so a broken statement does not pass as a refusal. Which
    // constraint refused is not visible here, so a new refused case should break exactly one rule.
    EXPECT_EQ(rc, SQLITE_CONSTRAINT) << c.statement;
  }
}

// One bound without the other: (compare_from IS NULL) is 0 and (compare_to IS NULL) is 1, so the
// equality fails. The order check does not object, as it passes when compare_to is NULL. These
// strings sit at namespace scope because the cases keep only their c_str().
const std::string kReportNoCompareTo = report("5, NULL, '{}', 1, '[]', '[]', 's', NULL, NULL");
// compare_event IS NULL gives 1 and compare_mode IS NOT 'event' gives 0; 1 = 0 is false, so mode
// 'event' must bring its event.
const std::string kReportEventWithout = report("-10, 0, '{}', 1, '[]', '[]', 's', 'event', NULL");
// The reverse: an event text with mode 'previous' gives 0 = 1. Only mode 'event' may carry one.
const std::string kReportPreviousWith = report("-10, 0, '{}', 1, '[]', '[]', 's', 'previous', '{}'");
// The event check holds here, 1 = 1, and the bounds are NULL together. What fails is compare_from
// IS NOT NULL, which each of the three modes requires.
const std::string kReportModeNoBounds = report("NULL, NULL, '{}', 1, '[]', '[]', 's', 'baseline', NULL");
// Accepted: -10 to 0 is a rising range, and the event check gives 0 = 0. Bounds may be negative,
// as the table compares them only with each other.
const std::string kReportEvent = report("-10, 0, '{}', 1, '[]', '[]', 's', 'event', '{}'");
// IS NOT treats NULL as a value: a NULL mode gives 1, which equals the 1 from the NULL event. With
// <> the comparison would be NULL, and since a CHECK refuses only a false result, an event without
// a mode would get in.
const std::string kReportPlain = report("NULL, NULL, '{}', 1, '[]', '[]', 's', NULL, NULL");
const std::string kReportFormat0 = report("NULL, NULL, '{}', 0, '[]', '[]', 's', NULL, NULL");

// A CHECK lets NULL through, so a proposal without guard_reason is accepted while 'manual' is not.
// A forecast may lack both bounds, but an upper bound of 30 alone fails, and so does a lower of 30
// above an upper of 25. A period from 5 to 5 is refused because the comparison is strict. Reverted
// setup changes fall outside the partial unique index, so the same step and target can be applied
// again. NOCASE makes 'Buh' and 'BUH' the same access key. audit_events.status has no list of
// values, so 'cancelled' passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbConstraints,
    ::testing::Values(
        ConstraintCase{"second_profile", kDbSchemaProfile,
                       "INSERT INTO profile (id, tenant_id, ws_endpoint, api_key_alias, created_at, updated_at) "
                       "VALUES (1, 't', 'w', 'k', 'a', 'b');",
                       false},
        ConstraintCase{"profile_id_2", "",
                       "INSERT INTO profile (id, tenant_id, ws_endpoint, api_key_alias, created_at, updated_at) "
                       "VALUES (2, 't', 'w', 'k', 'a', 'b');",
                       false},
        ConstraintCase{"second_kb_version_row", "", "INSERT INTO kb_version_cache (id, last_seen_at) VALUES (2, '');",
                       false},
        ConstraintCase{"second_sync_settings_row", "", "INSERT INTO wiki_sync_settings (id) VALUES (2);", false},
        ConstraintCase{"alias_secret", "",
                       "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, "
                       "first_seen_at, last_used_at) VALUES ('secret_1', 'x', 'h', 'secret', 's', 'a', 'a');",
                       false},
        ConstraintCase{"alias_args", "",
                       "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, "
                       "first_seen_at, last_used_at) VALUES ('args_1', 'x', 'h', 'args', 's', 'a', 'a');",
                       true},
        ConstraintCase{"alias_same_value_category", kDbSchemaAlias,
                       "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, "
                       "first_seen_at, last_used_at) VALUES ('user_2', 'Ivanov', 'h1', 'user', 's', 'a', 'a');",
                       false},
        ConstraintCase{"alias_same_pseudonym", kDbSchemaAlias,
                       "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, "
                       "first_seen_at, last_used_at) VALUES ('user_1', 'Petrov', 'h2', 'user', 's', 'a', 'a');",
                       false},
        ConstraintCase{"audit_negative_duration", "",
                       "INSERT INTO audit_events (trace_id, mcp_server, tool_name, args_hash, status, duration_ms, "
                       "created_at) VALUES ('t', 'm', 'x', 'h', 'ok', -1, 'a');",
                       false},
        ConstraintCase{"audit_status_open", "",
                       "INSERT INTO audit_events (trace_id, mcp_server, tool_name, args_hash, status, duration_ms, "
                       "created_at) VALUES ('t', 'm', 'x', 'h', 'cancelled', 0, 'a');",
                       true},
        ConstraintCase{"advisory_postponed", "",
                       "INSERT INTO advisory_log (capability, decision, created_at) VALUES ('rac', 'postponed', 'a');",
                       false},
        ConstraintCase{"setup_second_active",
                       "INSERT INTO setup_changes (step_id, target, undo_args, applied_at) VALUES ('s', '', 'null', 'a');",
                       "INSERT INTO setup_changes (step_id, target, undo_args, applied_at) VALUES ('s', '', 'null', 'b');",
                       false},
        ConstraintCase{"setup_after_revert",
                       "INSERT INTO setup_changes (step_id, target, undo_args, applied_at, reverted_at) "
                       "VALUES ('s', '', 'null', 'a', 'r');",
                       "INSERT INTO setup_changes (step_id, target, undo_args, applied_at) VALUES ('s', '', 'null', 'b');",
                       true},
        ConstraintCase{"report_compare_to_missing", "", kReportNoCompareTo.c_str(), false},
        ConstraintCase{"report_event_without_event", "", kReportEventWithout.c_str(), false},
        ConstraintCase{"report_previous_with_event", "", kReportPreviousWith.c_str(), false},
        ConstraintCase{"report_mode_without_bounds", "", kReportModeNoBounds.c_str(), false},
        ConstraintCase{"report_event", "", kReportEvent.c_str(), true},
        ConstraintCase{"report_plain", "", kReportPlain.c_str(), true},
        ConstraintCase{"report_format_0", "", kReportFormat0.c_str(), false},
        ConstraintCase{"forecast_upper_only", "",
                       "INSERT INTO capacity_forecasts (saved_at, lower, upper, max_people, stop, window_end) "
                       "VALUES ('a', NULL, 30, 1, 's', 0);",
                       false},
        ConstraintCase{"forecast_lower_above_upper", "",
                       "INSERT INTO capacity_forecasts (saved_at, lower, upper, max_people, stop, window_end) "
                       "VALUES ('a', 30, 25, 1, 's', 0);",
                       false},
        ConstraintCase{"forecast_no_bounds", "",
                       "INSERT INTO capacity_forecasts (saved_at, lower, upper, max_people, stop, window_end) "
                       "VALUES ('a', NULL, NULL, 1, 's', 0);",
                       true},
        ConstraintCase{"access_check_case_folded_key",
                       "INSERT INTO access_checks (infobase_id, role, state, account, own, checked_at, source) "
                       "VALUES ('Buh', 'db', 'ok', 'sa', 0, 'a', 'check');",
                       "INSERT INTO access_checks (infobase_id, role, state, account, own, checked_at, source) "
                       "VALUES ('BUH', 'db', 'ok', 'sa', 0, 'a', 'check');",
                       false},
        ConstraintCase{"summary_empty_period", "",
                       "INSERT INTO report_summaries (infobase, period_days, period_from, period_to, summary, "
                       "paragraphs, created_at) VALUES ('all', 7, 5, 5, 's', '[]', 'a');",
                       false},
        ConstraintCase{"link_to_missing_page", kDbSchemaPage,
                       "INSERT INTO wiki_links (from_id, to_id, source_extraction) VALUES ('p1', 'nope', 'manual');",
                       false},
        ConstraintCase{"second_entity_same_name", "INSERT INTO wiki_entities (id, entity_type, canonical_name, created_at) "
                                                  "VALUES ('e1', 'doc', 'Invoice', 'a');",
                       "INSERT INTO wiki_entities (id, entity_type, canonical_name, created_at) "
                       "VALUES ('e2', 'doc', 'Invoice', 'a');",
                       false},
        ConstraintCase{"proposal_guard_manual", "",
                       "INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, confidence, "
                       "status, created_at, guard_reason) VALUES ('x', 'create', 'p', '{}', 'low', 'low', 'pending', "
                       "'a', 'manual');",
                       false},
        ConstraintCase{"proposal_guard_null", "",
                       "INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, confidence, "
                       "status, created_at) VALUES ('x', 'create', 'p', '{}', 'low', 'low', 'pending', 'a');",
                       true},
        ConstraintCase{"page_protected_2", "",
                       "INSERT INTO wiki_pages (id, concept_id, layer, title, body_compiled, source, status, protected, "
                       "created_at, updated_at) VALUES ('p2', 'c', 'reference', 'T', 'B', '{}', 'active', 2, 'a', 'a');",
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_core::db
