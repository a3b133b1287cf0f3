/*
 * Holds the SQLite schema as an ordered list of scripts and brings a database up to the current
 * version by running the ones it lacks. Most scripts are fixed SQL text, while the trigger scripts
 * for versions 4 and 8 are generated from one small table of layers, so the three point tables get
 * triggers of the same shape. A script's place in the list is its version number, and later
 * scripts rely on tables, columns and rows left by earlier ones, so entries must keep their order.
 * The runner executes the missing scripts in turn and records the new version only after the last
 * one succeeds.
 */
#include "qel_metrics_store/migrations.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <string>

#include "sql.hpp"

namespace qel_metrics_store::migrations {

namespace {

// Samples sit in points_raw and in three bucket tables that carry min, average, max and sample
// count. The key (series_id, ts) allows one row per series and time, and WITHOUT ROWID stores the
// rows in that key's order, so reading one series over a period is a single range scan. The
// separate ts indexes serve statements that cut by time across series, which the primary key
// cannot help with. meta is a plain key and value store of text; the rollup markers, watermarks
// and bookmarks used elsewhere live there, so numbers in it have to be parsed or cast when read.
constexpr std::string_view kV1 = R"sql(
CREATE TABLE IF NOT EXISTS series (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  source TEXT NOT NULL,
  UNIQUE (source, name)
);
CREATE TABLE IF NOT EXISTS points_raw (
  series_id INTEGER NOT NULL REFERENCES series(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL,
  value REAL NOT NULL,
  PRIMARY KEY (series_id, ts)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS points_raw_ts_idx ON points_raw (ts);
CREATE TABLE IF NOT EXISTS points_1m (
  series_id INTEGER NOT NULL REFERENCES series(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL,
  min_value REAL NOT NULL,
  avg_value REAL NOT NULL,
  max_value REAL NOT NULL,
  sample_count INTEGER NOT NULL,
  PRIMARY KEY (series_id, ts)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS points_1m_ts_idx ON points_1m (ts);
CREATE TABLE IF NOT EXISTS points_5m (
  series_id INTEGER NOT NULL REFERENCES series(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL,
  min_value REAL NOT NULL,
  avg_value REAL NOT NULL,
  max_value REAL NOT NULL,
  sample_count INTEGER NOT NULL,
  PRIMARY KEY (series_id, ts)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS points_5m_ts_idx ON points_5m (ts);
CREATE TABLE IF NOT EXISTS points_1h (
  series_id INTEGER NOT NULL REFERENCES series(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL,
  min_value REAL NOT NULL,
  avg_value REAL NOT NULL,
  max_value REAL NOT NULL,
  sample_count INTEGER NOT NULL,
  PRIMARY KEY (series_id, ts)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS points_1h_ts_idx ON points_1h (ts);
CREATE TABLE IF NOT EXISTS moments (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  level TEXT NOT NULL,
  source TEXT NOT NULL,
  ts INTEGER NOT NULL,
  title TEXT NOT NULL,
  details TEXT
);
CREATE INDEX IF NOT EXISTS moments_ts_idx ON moments (ts);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// An operation is identified by all five columns of ops_keys together, so a new rules_version
// starts a new op_id instead of mixing with older figures. The typeof checks matter because SQLite
// would otherwise store text or a fraction in an INTEGER column. A CHECK that evaluates to NULL
// passes, so sql_us, lock_us, code_us and active_users may be absent but not negative. ops_1h
// accepts only whole hours: ts 7200 passes and 7260 is refused. ops_1d has no such test, because
// its days start at local midnight, which need not be a multiple of 86400.
constexpr std::string_view kV2 = R"sql(
CREATE TABLE IF NOT EXISTS ops_keys (
  id INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  infobase TEXT NOT NULL,
  operation TEXT NOT NULL,
  kind TEXT NOT NULL,
  rules_version TEXT NOT NULL,
  UNIQUE (source, infobase, operation, kind, rules_version)
);
CREATE TABLE IF NOT EXISTS ops_users (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS ops_raw (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  op_id INTEGER NOT NULL REFERENCES ops_keys(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL CHECK (typeof(ts) = 'integer'),
  duration_us INTEGER NOT NULL CHECK (typeof(duration_us) = 'integer' AND duration_us >= 0),
  user_id INTEGER REFERENCES ops_users(id),
  sql_us INTEGER CHECK (sql_us >= 0),
  lock_us INTEGER CHECK (lock_us >= 0),
  code_us INTEGER CHECK (code_us >= 0)
);
CREATE INDEX IF NOT EXISTS ops_raw_ts_idx ON ops_raw (ts);
CREATE TABLE IF NOT EXISTS ops_1h (
  id INTEGER PRIMARY KEY,
  op_id INTEGER NOT NULL REFERENCES ops_keys(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL CHECK (typeof(ts) = 'integer' AND ts % 3600 = 0),
  op_count INTEGER NOT NULL CHECK (op_count > 0),
  sum_us INTEGER NOT NULL CHECK (sum_us >= 0),
  min_us INTEGER NOT NULL CHECK (min_us >= 0),
  max_us INTEGER NOT NULL CHECK (max_us >= min_us),
  sketch BLOB NOT NULL,
  sketch_version INTEGER NOT NULL,
  active_users INTEGER CHECK (active_users >= 0),
  sql_us INTEGER CHECK (sql_us >= 0),
  lock_us INTEGER CHECK (lock_us >= 0),
  code_us INTEGER CHECK (code_us >= 0),
  UNIQUE (op_id, ts)
);
CREATE INDEX IF NOT EXISTS ops_1h_ts_idx ON ops_1h (ts);
CREATE TABLE IF NOT EXISTS ops_1d (
  id INTEGER PRIMARY KEY,
  op_id INTEGER NOT NULL REFERENCES ops_keys(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL CHECK (typeof(ts) = 'integer'),
  op_count INTEGER NOT NULL CHECK (op_count > 0),
  sum_us INTEGER NOT NULL CHECK (sum_us >= 0),
  min_us INTEGER NOT NULL CHECK (min_us >= 0),
  max_us INTEGER NOT NULL CHECK (max_us >= min_us),
  sketch BLOB NOT NULL,
  sketch_version INTEGER NOT NULL,
  active_users INTEGER CHECK (active_users >= 0),
  sql_us INTEGER CHECK (sql_us >= 0),
  lock_us INTEGER CHECK (lock_us >= 0),
  code_us INTEGER CHECK (code_us >= 0),
  UNIQUE (op_id, ts)
);
CREATE INDEX IF NOT EXISTS ops_1d_ts_idx ON ops_1d (ts);
)sql";

// Positions count characters: the label runs from character 6 up to the
// first ": ", which must leave it non-empty and without a space.
constexpr std::string_view kV3 = R"sql(
ALTER TABLE moments ADD COLUMN infobase TEXT;
UPDATE moments
   SET infobase = substr(title, 6, instr(title, ': ') - 6)
 WHERE source = 'eventlog'
   AND substr(title, 1, 5) = 'База '
   AND instr(title, ': ') >= 7
   AND instr(substr(title, 6, instr(title, ': ') - 6), ' ') = 0;
DELETE FROM moments WHERE source = 'eventlog' AND infobase IS NULL;
CREATE TEMP TABLE eventlog_series_v3 AS
  SELECT id FROM series
   WHERE source = 'eventlog' AND name GLOB 'eventlog.*' AND NOT name GLOB 'eventlog.*.*';
DELETE FROM points_raw WHERE series_id IN (SELECT id FROM eventlog_series_v3);
DELETE FROM points_1m WHERE series_id IN (SELECT id FROM eventlog_series_v3);
DELETE FROM points_5m WHERE series_id IN (SELECT id FROM eventlog_series_v3);
DELETE FROM points_1h WHERE series_id IN (SELECT id FROM eventlog_series_v3);
DELETE FROM series WHERE id IN (SELECT id FROM eventlog_series_v3);
DROP TABLE eventlog_series_v3;
DELETE FROM meta WHERE key IN ('eventlog.history.bookmark', 'eventlog.history.oldest',
                               'eventlog.history.backfill_cursor', 'eventlog.history.backfill_done');
)sql";

// Query texts are kept once in query_keys, and the counters refer to them by id in buckets of 300
// and 3600 seconds. The modulo checks refuse a row that is not on a bucket start: 600 fits the
// five-minute table, 650 does not. Deleting a key takes its counters along through the cascade,
// provided foreign keys are enabled on the connection. Version 7 rebuilds all three tables, so a
// change to their current shape belongs in a later script and not here.
constexpr std::string_view kV5 = R"sql(
CREATE TABLE IF NOT EXISTS query_keys (
  id INTEGER PRIMARY KEY,
  query_hash TEXT NOT NULL UNIQUE,
  text TEXT,
  first_seen INTEGER NOT NULL CHECK (typeof(first_seen) = 'integer'),
  last_seen INTEGER NOT NULL CHECK (typeof(last_seen) = 'integer')
);
CREATE TABLE IF NOT EXISTS query_stats_5m (
  query_id INTEGER NOT NULL REFERENCES query_keys(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL CHECK (typeof(ts) = 'integer' AND ts % 300 = 0),
  exec_count INTEGER NOT NULL CHECK (exec_count >= 0),
  worker_us INTEGER NOT NULL CHECK (worker_us >= 0),
  elapsed_us INTEGER NOT NULL CHECK (elapsed_us >= 0),
  logical_reads INTEGER NOT NULL CHECK (logical_reads >= 0),
  PRIMARY KEY (query_id, ts)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS query_stats_5m_ts_idx ON query_stats_5m (ts);
CREATE TABLE IF NOT EXISTS query_stats_1h (
  query_id INTEGER NOT NULL REFERENCES query_keys(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL CHECK (typeof(ts) = 'integer' AND ts % 3600 = 0),
  exec_count INTEGER NOT NULL CHECK (exec_count >= 0),
  worker_us INTEGER NOT NULL CHECK (worker_us >= 0),
  elapsed_us INTEGER NOT NULL CHECK (elapsed_us >= 0),
  logical_reads INTEGER NOT NULL CHECK (logical_reads >= 0),
  PRIMARY KEY (query_id, ts)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS query_stats_1h_ts_idx ON query_stats_1h (ts);
)sql";

// The star stands for the segment between the history prefix and the flag name, so the flags of
// every such history go in one statement. Other keys under the same prefix, for example a
// bookmark, do not match and stay.
constexpr std::string_view kV6 = R"sql(
DELETE FROM meta WHERE key GLOB 'eventlog.history.*.backfill_done'
                    OR key GLOB 'eventlog.history.*.backfill_stalls';
)sql";

// SQLite cannot drop a UNIQUE constraint in place, so widening the key from query_hash to
// (query_hash, database) means building new tables and copying the rows. Ids are copied unchanged,
// which keeps the counters attached to their keys. The new counters refer to query_keys_v7 from
// the start, so dropping the old query_keys cannot cascade into them; the later rename carries
// those references along. The indexes come last because their names belong to the old tables until
// these are dropped, and IF NOT EXISTS would silently skip them if they were created earlier.
constexpr std::string_view kV7 = R"sql(
CREATE TABLE query_keys_v7 (
  id INTEGER PRIMARY KEY,
  query_hash TEXT NOT NULL,
  database TEXT NOT NULL DEFAULT '',
  text TEXT,
  first_seen INTEGER NOT NULL CHECK (typeof(first_seen) = 'integer'),
  last_seen INTEGER NOT NULL CHECK (typeof(last_seen) = 'integer'),
  UNIQUE (query_hash, database)
);
INSERT INTO query_keys_v7 (id, query_hash, database, text, first_seen, last_seen)
  SELECT id, query_hash, '', text, first_seen, last_seen FROM query_keys;
CREATE TABLE query_stats_5m_v7 (
  query_id INTEGER NOT NULL REFERENCES query_keys_v7(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL CHECK (typeof(ts) = 'integer' AND ts % 300 = 0),
  exec_count INTEGER NOT NULL CHECK (exec_count >= 0),
  worker_us INTEGER NOT NULL CHECK (worker_us >= 0),
  elapsed_us INTEGER NOT NULL CHECK (elapsed_us >= 0),
  logical_reads INTEGER NOT NULL CHECK (logical_reads >= 0),
  PRIMARY KEY (query_id, ts)
) WITHOUT ROWID;
CREATE TABLE query_stats_1h_v7 (
  query_id INTEGER NOT NULL REFERENCES query_keys_v7(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL CHECK (typeof(ts) = 'integer' AND ts % 3600 = 0),
  exec_count INTEGER NOT NULL CHECK (exec_count >= 0),
  worker_us INTEGER NOT NULL CHECK (worker_us >= 0),
  elapsed_us INTEGER NOT NULL CHECK (elapsed_us >= 0),
  logical_reads INTEGER NOT NULL CHECK (logical_reads >= 0),
  PRIMARY KEY (query_id, ts)
) WITHOUT ROWID;
INSERT INTO query_stats_5m_v7 SELECT query_id, ts, exec_count, worker_us, elapsed_us, logical_reads FROM query_stats_5m;
INSERT INTO query_stats_1h_v7 SELECT query_id, ts, exec_count, worker_us, elapsed_us, logical_reads FROM query_stats_1h;
DROP TABLE query_stats_5m;
DROP TABLE query_stats_1h;
DROP TABLE query_keys;
ALTER TABLE query_keys_v7 RENAME TO query_keys;
ALTER TABLE query_stats_5m_v7 RENAME TO query_stats_5m;
ALTER TABLE query_stats_1h_v7 RENAME TO query_stats_1h;
CREATE INDEX IF NOT EXISTS query_stats_5m_ts_idx ON query_stats_5m (ts);
CREATE INDEX IF NOT EXISTS query_stats_1h_ts_idx ON query_stats_1h (ts);
)sql";

// The object member of the old pattern moves to the new one unless that is
// taken; otherwise the old member only goes.
constexpr std::string_view kV9 = R"sql(
UPDATE meta
   SET value = CASE
     WHEN json_type(value, '$."cpu.core.{}"') = 'object' AND json_type(value, '$."cpu.cores.max"') IS NULL
       THEN json_remove(json_set(value, '$."cpu.cores.max"', value -> '$."cpu.core.{}"'), '$."cpu.core.{}"')
     ELSE json_remove(value, '$."cpu.core.{}"')
   END
 WHERE key = 'thresholds.overrides'
   AND json_valid(value)
   AND json_type(value) = 'object'
   AND json_type(value, '$."cpu.core.{}"') IS NOT NULL;
DELETE FROM meta WHERE key = 'thresholds.overrides' AND value = '{}';
)sql";

// A journal entry read twice (a clock that stepped back, a second file of
// one boot) is never a second moment: the moments name the entry they were
// made from, once.
constexpr std::string_view kV10 = R"sql(
ALTER TABLE moments ADD COLUMN entry TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS moments_entry_idx ON moments (entry) WHERE entry IS NOT NULL;
)sql";

// A minute and a five-minute bucket keep what the cut by age takes from its
// samples: when the first and the last lay, and how many lay beyond the
// series' norm in force when it was rolled (that norm beside them). Buckets
// rolled before hold none of them.
constexpr std::string_view kV11 = R"sql(
ALTER TABLE points_1m ADD COLUMN first_ts INTEGER;
ALTER TABLE points_1m ADD COLUMN last_ts INTEGER;
ALTER TABLE points_1m ADD COLUMN beyond_samples INTEGER;
ALTER TABLE points_1m ADD COLUMN beyond_level REAL;
ALTER TABLE points_5m ADD COLUMN first_ts INTEGER;
ALTER TABLE points_5m ADD COLUMN last_ts INTEGER;
ALTER TABLE points_5m ADD COLUMN beyond_samples INTEGER;
ALTER TABLE points_5m ADD COLUMN beyond_level REAL;
)sql";

// A moment keeps the label its history folded it under, so that repeats of
// one label over rounds are one group whatever title each round gave them.
// Moments stored before get theirs once from their history, which knows how
// it labels (the meta key marks them).
constexpr std::string_view kV12 = R"sql(
ALTER TABLE moments ADD COLUMN label TEXT;
INSERT OR REPLACE INTO meta (key, value) SELECT 'moments.unlabelled', 'before'
 WHERE EXISTS (SELECT 1 FROM moments);
)sql";

// Describes one rollup edge: a table whose changes are tracked, the table built from it, and the
// bucket width between them.
struct Layer {
  // The table that carries the triggers; its name also becomes part of the trigger names and of
  // the marker keys.
  std::string_view source;
  // Used only to find the watermark key of the coarser table; the triggers do not touch that table
  // itself.
  std::string_view next;
  // Bucket width of the coarser table, in the same unit as ts.
  int step;
};
// points_1h is absent as a source because no coarser table follows it. Each next is the source of
// the following entry, so a change written into points_1m or points_5m in turn marks the layer
// above. Editing this list changes the text of versions 4 and 8 alike, which databases already
// past them will not run again.
constexpr std::array<Layer, 3> kMarkedLayers{{{"points_raw", "points_1m", 60},
                                               {"points_1m", "points_5m", 300},
                                               {"points_5m", "points_1h", 3600}}};

// One marker insert of a trigger; `conflict_free` writes it through an
// absence test instead of OR IGNORE, so that the outer statement's conflict
// policy cannot reach it.
std::string marker_insert(const Layer& layer, std::string_view row, bool conflict_free) {
  // Integer division rounds ts down to its bucket start, so all changes within one bucket share
  // one key. With step 60, a raw point at ts 125 gives (125 / 60) * 60 = 120 and the key
  // 'rollup_revision_points_raw_120'. The arithmetic is SQL text evaluated when the trigger fires,
  // not here.
  const std::string key = fmt::format("'rollup_revision_{}_' || (({}.ts / {}) * {})", layer.source, row, layer.step, layer.step);
  // The watermark is read at the moment the trigger fires, so moving it needs no new triggers.
  // Without a stored row COALESCE yields 0 and every change with a ts of 0 or more is marked; a
  // change older than the watermark leaves no marker. The cast is there because meta holds text.
  const std::string watermark =
      fmt::format("COALESCE((SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'rollup_wm_{}'), 0)", layer.next);
  // SQLite lets the conflict clause of the statement that fired a trigger override the one written
  // inside it, so OR IGNORE may not hold when the outer statement brings its own. The NOT EXISTS
  // test never reaches a conflict for a bucket already marked. The key expression appears twice,
  // hence the numbered format arguments.
  if (conflict_free) {
    return fmt::format(
        "  INSERT INTO meta (key, value) SELECT {0}, 'dirty'\n"
        "   WHERE {1}.ts >= {2} AND NOT EXISTS (SELECT 1 FROM meta WHERE key = {0});\n",
        key, row, watermark);
  }
  // Here a repeated marker runs into the primary key of meta and is dropped by OR IGNORE. This
  // form remains because it is the text of version 4; version 8 replaces the triggers it makes.
  return fmt::format("  INSERT OR IGNORE INTO meta (key, value) SELECT {0}, 'dirty' WHERE {1}.ts >= {2};\n", key, row,
                     watermark);
}

// Builds insert, delete and update triggers for each tracked table. CREATE TRIGGER is written
// without IF NOT EXISTS, so running this over existing triggers fails instead of quietly keeping
// old bodies; version 8 therefore drops them first. The tables must already exist, which version 1
// ensures.
std::string trigger_script(bool conflict_free) {
  std::string out;
  for (const Layer& layer : kMarkedLayers) {
    out += fmt::format("CREATE TRIGGER {0}_revision_ai AFTER INSERT ON {0} BEGIN\n{1}END;\n", layer.source,
                       marker_insert(layer, "NEW", conflict_free));
    // A deleted row exists only as OLD, so its bucket is worked out from there.
    out += fmt::format("CREATE TRIGGER {0}_revision_ad AFTER DELETE ON {0} BEGIN\n{1}END;\n", layer.source,
                       marker_insert(layer, "OLD", conflict_free));
    // An update can move a row to another bucket, so both sides are marked. Moving a raw point
    // from ts 59 to 61 marks bucket 0, which lost it, and bucket 60, which gained it; when both
    // fall in the same bucket the second insert adds nothing.
    out += fmt::format("CREATE TRIGGER {0}_revision_au AFTER UPDATE ON {0} BEGIN\n{1}{2}END;\n", layer.source,
                       marker_insert(layer, "OLD", conflict_free), marker_insert(layer, "NEW", conflict_free));
  }
  return out;
}

// The names must match those made by trigger_script, or the following CREATE would meet a trigger
// that is still there. IF EXISTS lets the script pass when one is missing.
std::string drop_triggers() {
  std::string out;
  for (const Layer& layer : kMarkedLayers) {
    for (std::string_view suffix : {"ai", "ad", "au"}) {
      out += fmt::format("DROP TRIGGER IF EXISTS {}_revision_{};\n", layer.source, suffix);
    }
  }
  return out;
}

// The entry at index i is version i + 1, so a new script goes at the end together with a higher
// kSchemaVersion. Too many entries would not compile, but too few would leave empty strings, which
// SQLite executes as nothing. The static array is built once on first use and lives to the end of
// the program, which the views handed out by scripts() depend on.
const std::array<std::string, kSchemaVersion>& all_scripts() {
  static const std::array<std::string, kSchemaVersion> texts{
      std::string(kV1), std::string(kV2), std::string(kV3), trigger_script(false), std::string(kV5),
      std::string(kV6), std::string(kV7), drop_triggers() + trigger_script(true), std::string(kV9),
      std::string(kV10), std::string(kV11), std::string(kV12)};
  return texts;
}

}  // namespace

// Offers the same texts as views without copying them. Both arrays are static, so the returned
// span stays valid after the call.
std::span<const std::string_view> scripts() {
  static const std::array<std::string_view, kSchemaVersion> views = [] {
    std::array<std::string_view, kSchemaVersion> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = all_scripts()[i];
    return out;
  }();
  return views;
}

// Brings the database from version from up to kSchemaVersion. No transaction is opened here, so
// whether a failed run is undone as a whole depends on the transaction the caller holds. The error
// names the version whose script failed.
StoreResult<void> run_migrations(sqlite3* connection, std::int64_t from) {
  const auto texts = scripts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto version = static_cast<unsigned>(i + 1);
    // With from equal to 9, indexes 0 to 8 are skipped and versions 10, 11 and 12 run. With from
    // at the newest version no script runs and only the version number is written.
    if (version <= from) continue;
    // sqlite3_exec needs text ending in a zero byte, which a string_view does not promise, so the
    // script is copied into a string.
    const std::string text(texts[i]);
    // Runs all statements of the script in order and stops at the first that fails, leaving the
    // later ones unexecuted.
    const int rc = sqlite3_exec(connection, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(MetricsStoreError::migration(version, sql::last_failure(connection, rc)));
  }
  return sql::execute(connection, fmt::format("PRAGMA user_version = {}", kSchemaVersion));
}

}  // namespace qel_metrics_store::migrations
