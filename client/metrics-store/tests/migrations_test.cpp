/*
 * Builds store files at older schema versions, opens them through MetricsStore and checks what the
 * migrations made of schema and data. The first fixture writes its files with plain SQLite calls,
 * so that the later open is what runs the missing scripts; rows put in beforehand show what each
 * script keeps, rewrites or drops. The second fixture works on a migrated store and exercises
 * rules that live in the schema itself: the markers left in meta when raw points change, and the
 * refusal of misaligned timestamps.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "qel_metrics_store/migrations.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

class MigrationTest : public testing::StoreTest {
 protected:
  // A file at `version`, built by the scripts of the versions before it.
  void build_at(unsigned version, const std::string& fixture = "") {
    // A raw connection is used because opening through MetricsStore would migrate the file at
    // once. It is closed at the end, before the test opens the same path.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(store_path().c_str(), &raw), SQLITE_OK);
    const auto scripts = migrations::scripts();
    // Script i leads from version i to i + 1, so version 2 runs scripts 0 and 1, and version 0
    // runs none.
    for (unsigned i = 0; i < version; ++i) {
      ASSERT_EQ(sqlite3_exec(raw, std::string(scripts[i]).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(raw);
    }
    // The scripts run here one by one, outside the migration code, so the version has to be
    // recorded by hand. Without it the store would take the file for a version 0 one and start
    // again from the first script.
    ASSERT_EQ(sqlite3_exec(raw, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The fixture runs last because its rows need the tables of that version.
    ASSERT_EQ(sqlite3_exec(raw, fixture.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }

  // Every table's columns, the indexes and the triggers, in one text.
  static std::string shape(MetricsStore& store) {
    // Each schema object becomes one line, and a column reads name:type:notnull:pk:default, so a
    // column "ts INTEGER NOT NULL" gives "ts:INTEGER:1:0:". Sorting by type and name makes the
    // text independent of creation order, which differs between migration paths. Triggers also add
    // their SQL, so a changed trigger body shows up; a changed index body does not.
    return scalar(store,
                  "SELECT group_concat(line, char(10)) FROM ("
                  " SELECT m.type || ' ' || m.name || ' ' || coalesce(m.tbl_name, '') || ' ' ||"
                  "  coalesce((SELECT group_concat(c.name || ':' || c.type || ':' || c.\"notnull\" || ':' || c.pk ||"
                  "   ':' || coalesce(c.dflt_value, ''), ',') FROM pragma_table_info(m.name) c), '') ||"
                  "  CASE WHEN m.type = 'trigger' THEN ' ' || m.sql ELSE '' END AS line"
                  " FROM sqlite_master m WHERE m.name NOT LIKE 'sqlite_%' ORDER BY m.type, m.name)");
  }
};

TEST_F(MigrationTest, EveryOlderVersionReachesTheCurrentShape) {
  // The reference comes from a separate new file, so a new script needs no expected text here.
  const std::string reference = [&] {
    auto fresh = MetricsStore::open(dir_.path() / "fresh.sqlite", {}, clock_);
    return shape(*fresh);
  }();
  for (unsigned version = 0; version < migrations::kSchemaVersion; ++version) {
    // The file of the previous round is already at the current version; building on it would run
    // the scripts against existing tables.
    std::filesystem::remove(store_path());
    build_at(version);
    // The capture must exist before the open, which is when the event is logged.
    ScopedCapture capture;
    auto store = open();
    EXPECT_EQ(shape(store), reference) << "from version " << version;
    const auto event = capture->find(Level::Info, "qel_metrics_store::migrations", "qel-executor: metrics store schema migrated");
    ASSERT_TRUE(event) << version;
    EXPECT_EQ(event->field_text("from"), std::to_string(version));
  }
}

TEST_F(MigrationTest, ThirdScriptTakesTheInfobaseFromTitlesAndDropsServerWideEventLogData) {
  // Rows 1 to 3 and 5 have the source 'eventlog' and must yield an infobase name from the title:
  // the text between the leading word and the colon. Row 1 gives "test"; row 2 has a space in the
  // name, row 3 has no name and row 5 has no such prefix, so these three go. Row 4 spells the
  // source differently and stays, without an infobase.
  build_at(2,
           "INSERT INTO moments (kind, level, source, ts, title) VALUES"
           " ('k', 'warn', 'eventlog', 1, 'База test: всплеск ошибок'),"
           " ('k', 'warn', 'eventlog', 2, 'База te st: x'),"
           " ('k', 'warn', 'eventlog', 3, 'База : x'),"
           " ('k', 'warn', 'EventLog', 4, 'system'),"
           " ('k', 'warn', 'eventlog', 5, 'без базы');"
           "INSERT INTO series (id, name, unit, source) VALUES (1, 'eventlog.errors', 'n', 'eventlog'),"
           " (2, 'eventlog.base1.errors', 'n', 'eventlog');"
           "INSERT INTO points_raw VALUES (1, 10, 1), (2, 10, 1);"
           "INSERT INTO points_1m VALUES (1, 60, 1, 1, 1, 1), (2, 60, 1, 1, 1, 1);"
           "INSERT INTO points_5m VALUES (1, 300, 1, 1, 1, 1);"
           "INSERT INTO points_1h VALUES (1, 3600, 1, 1, 1, 1);"
           "INSERT INTO meta VALUES ('eventlog.history.bookmark', '1'), ('eventlog.history.base1.cursor', '2');");
  auto store = open();
  EXPECT_EQ(scalar(store, "SELECT group_concat(ts || '=' || coalesce(infobase, '-'), ',') FROM moments ORDER BY ts"),
            "1=test,4=-");
  EXPECT_EQ(scalar(store, "SELECT group_concat(id) FROM series"), "2");
  // One digit per table, in the order raw, 1m, 5m, 1h. Points of the dropped series 1 are gone,
  // which leaves series 2 with one raw and one minute row: "1100".
  EXPECT_EQ(scalar(store,
                   "SELECT (SELECT count(*) FROM points_raw) || (SELECT count(*) FROM points_1m) ||"
                   " (SELECT count(*) FROM points_5m) || (SELECT count(*) FROM points_1h)"),
            "1100");
  EXPECT_EQ(scalar(store, "SELECT group_concat(key) FROM meta WHERE key GLOB 'eventlog.*'"), "eventlog.history.base1.cursor");
}

TEST_F(MigrationTest, SixthScriptDropsBackfillFlagsButKeepsCursors) {
  build_at(5,
           "INSERT INTO meta VALUES ('eventlog.history.b.backfill_done', '1'), ('eventlog.history.b.backfill_stalls', '2'),"
           " ('eventlog.history.b.backfill_cursor', '3');");
  auto store = open();
  EXPECT_EQ(scalar(store, "SELECT group_concat(key) FROM meta WHERE key GLOB 'eventlog.*'"),
            "eventlog.history.b.backfill_cursor");
}

TEST_F(MigrationTest, SeventhScriptKeepsQueryIdsAndTheirPoints) {
  build_at(6,
           "INSERT INTO query_keys (id, query_hash, text, first_seen, last_seen) VALUES (7, '0x01', 'select 1', 1, 2);"
           "INSERT INTO query_stats_5m VALUES (7, 300, 1, 2, 3, 4);"
           "INSERT INTO query_stats_1h VALUES (7, 3600, 1, 2, 3, 4);");
  auto store = open();
  // In SQL, joining with NULL gives NULL, so this result also shows that the added database column
  // is empty text and not NULL for old rows.
  EXPECT_EQ(scalar(store, "SELECT id || '|' || database || '|' || text FROM query_keys"), "7||select 1");
  EXPECT_EQ(scalar(store, "SELECT (SELECT count(*) FROM query_stats_5m WHERE query_id = 7) ||"
                          " (SELECT count(*) FROM query_stats_1h WHERE query_id = 7)"),
            "11");
  // Deleting the key must still take its points along, so the link between the tables has to
  // survive the rebuild.
  exec(store, "DELETE FROM query_keys WHERE id = 7");
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM query_stats_5m"), "0");
}

TEST_F(MigrationTest, NinthScriptMovesTheOldCoreOverride) {
  // In order: the override is renamed; an override already under the new name wins; a value that
  // is not an object is dropped; dropping it leaves other keys alone; text that does not parse
  // stays as it was.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cpu.core.{}":{"warn":80}})", R"({"cpu.cores.max":{"warn":80}})"},
      {R"({"cpu.core.{}":{"warn":80},"cpu.cores.max":{"warn":90}})", R"({"cpu.cores.max":{"warn":90}})"},
      {R"({"cpu.core.{}":5})", ""},
      {R"({"cpu.core.{}":5,"x":{"alarm":1}})", R"({"x":{"alarm":1}})"},
      {R"({"cpu.core.{":)", R"({"cpu.core.{":)"},
  };
  for (const auto& [before, after] : cases) {
    std::filesystem::remove(store_path());
    build_at(8, "INSERT INTO meta VALUES ('thresholds.overrides', '" + before + "');");
    auto store = open();
    // A missing key and an empty value compare the same here.
    EXPECT_EQ(store.meta_get("thresholds.overrides").value().value_or(""), after) << before;
  }
}

TEST_F(MigrationTest, FailingScriptRollsBackTheWholeRun) {
  // A table in the way of the rebuild of the seventh script.
  build_at(2, "CREATE TABLE query_keys_v7 (x);");
  auto store = MetricsStore::open(store_path(), {}, clock_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), MetricsStoreError::Kind::Migration);
  EXPECT_EQ(store.error().number(), 7);
  EXPECT_TRUE(to_string(store.error()).starts_with("migration V0007 failed: "));
  // A raw connection reads the file as the failed open left it, without starting another
  // migration.
  sqlite3* raw = nullptr;
  sqlite3_open(store_path().c_str(), &raw);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(raw, "SELECT (SELECT user_version FROM pragma_user_version) || ':' ||"
                          " (SELECT count(*) FROM sqlite_master WHERE name = 'query_keys')", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // Version 2 is still recorded, and query_keys, which the scripts between 2 and 7 create, is
  // absent: the scripts that had succeeded were undone too. The text belongs to the statement, so
  // it is compared before the finalize.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "2:0");
  sqlite3_finalize(statement);
  sqlite3_close(raw);
}

// Fixture for the triggers that note in meta which minutes of raw points changed. A marker's key
// ends in the start of its minute.
class MarkerTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = std::make_unique<MetricsStore>(open());
    // The points written by the tests refer to series 1.
    exec(*store_, "INSERT INTO series (id, name, unit, source) VALUES (1, 's', 'n', 't')");
  }
  std::string markers() {
    // The keys sort as text, so a minute 180 comes before a minute 60.
    return scalar(*store_, "SELECT group_concat(key, ',') FROM (SELECT key FROM meta WHERE key GLOB 'rollup_revision_*' ORDER BY key)");
  }
  std::unique_ptr<MetricsStore> store_;
};

TEST_F(MarkerTest, ManyPointsOfOneMinuteLeaveOneMarker) {
  for (int i = 0; i < 100; ++i) {
    // Timestamps run from 120 to 179, and the last 40 writes replace earlier points. All of them
    // round down to minute 120.
    exec(*store_, "INSERT OR REPLACE INTO points_raw VALUES (1, " + std::to_string(120 + i % 60) + ", 1)");
  }
  EXPECT_EQ(markers(), "rollup_revision_points_raw_120");
}

TEST_F(MarkerTest, ChangesBelowTheWatermarkLeaveNone) {
  exec(*store_, "INSERT INTO points_raw VALUES (1, 30, 1)");
  // Clears the marker that the insert left, so that what is found later comes from the delete. It
  // has to precede the watermark, which lives in the same table.
  exec(*store_, "DELETE FROM meta");
  exec(*store_, "INSERT INTO meta VALUES ('rollup_wm_points_1m', '600')");
  exec(*store_, "DELETE FROM points_raw WHERE ts = 30");
  EXPECT_EQ(markers(), "");
}

TEST_F(MarkerTest, MovingAPointMarksBothMinutes) {
  exec(*store_, "INSERT INTO points_raw VALUES (1, 70, 1)");
  exec(*store_, "DELETE FROM meta");
  // 70 belongs to minute 60 and 190 to minute 180; the minute that lost the point needs a new
  // rollup as much as the one that gained it.
  exec(*store_, "UPDATE points_raw SET ts = 190 WHERE ts = 70");
  EXPECT_EQ(markers(), "rollup_revision_points_raw_180,rollup_revision_points_raw_60");
}

TEST_F(MarkerTest, MisalignedHoursAndBucketsAreRefused) {
  // The key row exists first, so that the refusal comes from the timestamp: 3601 is not a multiple
  // of 3600, nor 301 below of 300.
  exec(*store_, "INSERT INTO ops_keys (id, source, infobase, operation, kind, rules_version) VALUES (1, 'bsp', 'b', 'o', 'other', '')");
  EXPECT_THROW(exec(*store_, "INSERT INTO ops_1h (op_id, ts, op_count, sum_us, min_us, max_us, sketch, sketch_version)"
                             " VALUES (1, 3601, 1, 1, 1, 1, x'00', 1)"),
               std::runtime_error);
  exec(*store_, "INSERT INTO query_keys (id, query_hash, first_seen, last_seen) VALUES (1, 'h', 1, 1)");
  EXPECT_THROW(exec(*store_, "INSERT INTO query_stats_5m VALUES (1, 301, 0, 0, 0, 0)"), std::runtime_error);
}

}  // namespace
}  // namespace qel_metrics_store
