#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fstream>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "qel_metrics_store/migrations.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/folder_bytes.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using qel_platform::testing::folder_bytes;

class OpenTest : public testing::StoreTest {};

TEST_F(OpenTest, NewFileInMissingFolderIsMigratedFromZero) {
  ScopedCapture capture;
  auto store = MetricsStore::open(dir_.path() / "a" / "b" / "metrics.sqlite", {}, clock_);
  ASSERT_TRUE(store) << to_string(store.error());
  EXPECT_EQ(scalar(*store, "PRAGMA user_version"), "12");
  EXPECT_EQ(scalar(*store, "PRAGMA journal_mode"), "wal");
  // The value 2 is SQLite's incremental mode. It has to be chosen before the first table is
  // created, since switching it on later takes a full VACUUM.
  EXPECT_EQ(scalar(*store, "PRAGMA auto_vacuum"), "2");
  // SQLite keeps this setting per connection and not in the file, so it has to be set on every
  // open.
  EXPECT_EQ(scalar(*store, "PRAGMA foreign_keys"), "1");
  const auto migrated = capture->find(Level::Info, "qel_metrics_store::migrations", "qel-executor: metrics store schema migrated");
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->field_text("from"), "0");
  EXPECT_EQ(migrated->field_text("to"), "12");
  EXPECT_TRUE(capture->contains(Level::Info, "qel_metrics_store", "qel-executor: metrics store opened"));
}

TEST_F(OpenTest, CurrentFileOpensWithoutMigration) {
  { auto first = open(); }
  // Capturing starts after the first open has finished, so the migration events of creating the
  // file are not in it.
  ScopedCapture capture;
  auto second = open();
  EXPECT_FALSE(capture->contains(Level::Info, "qel_metrics_store::migrations", "qel-executor: metrics store schema migrated"));
}

// Changes the file behind the store's back, without its schema checks. Closing this last
// connection also moves a WAL store's log into the main file and removes the side files, so the
// folder is settled before its bytes are recorded. A failed ASSERT here leaves just this helper,
// not the calling test.
void run_sql(const std::filesystem::path& path, const std::string& text) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
  sqlite3_close(raw);
}

// A file this build cannot read: a store of a newer or a negative schema
// (the store's own WAL mode), a SQLite file without the store's tables
// whatever its user_version, a store cut to half its size, a text file, a
// folder, a store beside another database's write-ahead log. Each is refused
// with a reason that names what was found, and the folder is left byte for
// byte as it was, the header's change counter and SQLite version stamp too,
// with no -wal or -shm made beside the file.
TEST_F(OpenTest, AFileThisBuildCannotReadIsRefusedAndLeftAsItWas) {
  struct Case {
    std::string name;
    std::function<void()> make;
    // For UnreadableFile the version below is 0, as no schema number was read. The named text is a
    // fragment the user-facing reason must contain.
    MetricsStoreError::Kind kind;
    std::int64_t version;
    std::string named;
  };
  const std::filesystem::path path = store_path();
  const auto store_with = [&](const std::string& text) {
    // The text is captured by value because the parameter is gone when the case runs. The path is
    // a local of the test and outlives the cases, so a reference is enough.
    return [this, &path, text] {
      { auto made = open(); }
      // The scope above has closed the store, so this connection has the file to itself.
      run_sql(path, text);
    };
  };
  const auto file_with = [&](const std::string& text) { return [&path, text] { run_sql(path, text); }; };
  // Enough rows that the store spans many pages.
  const std::string many_series =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO series (source, name, unit) SELECT 'client', 'series.' || i, '%' FROM n";
  // The presence of the store's tables, not the version, separates the first two kinds: version 13
  // with tables is UnknownSchema and version 13 without them is NotAStore. Even the current
  // version 12 does not make another program's file a store.
  const std::vector<Case> cases = {
      {"a newer store", store_with("PRAGMA user_version = 13"), MetricsStoreError::Kind::UnknownSchema, 13, "схемы 13"},
      {"a negative store", store_with("PRAGMA user_version = -1"), MetricsStoreError::Kind::UnknownSchema, -1, "схемы -1"},
      {"a newer file without tables", file_with("PRAGMA user_version = 13"), MetricsStoreError::Kind::NotAStore, 13,
       "схемы 13"},
      {"an older version without tables", file_with("PRAGMA user_version = 5"), MetricsStoreError::Kind::NotAStore, 5,
       "схемы 5"},
      {"another program's file", file_with("CREATE TABLE other (x); INSERT INTO other VALUES (1)"),
       MetricsStoreError::Kind::NotAStore, 0, "схемы 0"},
      {"another program's file of the current version", file_with("CREATE TABLE other (x); PRAGMA user_version = 12"),
       MetricsStoreError::Kind::NotAStore, 12, "схемы 12"},
      {"a store cut to half its size",
       [&] {
         store_with(many_series)();
         // The rows are already in the main file, because run_sql closed the last connection. The
         // cut keeps the header, so the file is still recognised as SQLite and the reason is
         // damage, unlike for the text file below.
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
       },
       MetricsStoreError::Kind::UnreadableFile, 0, "повреждён"},
      {"a text file", [&] { std::ofstream(path) << "series,value\ncpu,30\n"; }, MetricsStoreError::Kind::UnreadableFile,
       0, "не файл SQLite"},
      {"a folder",
       [&] {
         std::filesystem::create_directory(path);
         std::ofstream(path / "inside.txt") << "x";
       },
       MetricsStoreError::Kind::UnreadableFile, 0, "стоит папка"},
      {"a store beside another database's log",
       [&] {
         { auto made = open(); }
         const std::filesystem::path other = dir_.path() / "other" / "other.sqlite";
         std::filesystem::create_directory(other.parent_path());
         sqlite3* raw = nullptr;
         ASSERT_EQ(sqlite3_open(other.c_str(), &raw), SQLITE_OK);
         // Automatic checkpoints are off so that the written pages stay in the log and the copied
         // -wal has content.
         ASSERT_EQ(sqlite3_exec(raw,
                                "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE other (x); "
                                "INSERT INTO other VALUES (1)",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         // The log must be copied while its connection is open, since closing the last one would
         // fold it into the database and delete it.
         std::filesystem::copy_file(other.string() + "-wal", path.string() + "-wal");
         sqlite3_close(raw);
         // Leaves the store and the foreign log as the folder's contents, so the mismatch between
         // them is the one thing to report.
         std::filesystem::remove_all(other.parent_path());
       },
       MetricsStoreError::Kind::UnreadableFile, 0, "metrics.sqlite-wal"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, as leftovers such as a foreign -wal would change what
    // the next one is refused for.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    c.make();
    // Taken after the case is built and before the first open, so a later difference comes from
    // the opens.
    const auto before = folder_bytes(dir_.path());
    // Both roles open the same files with no rebuild between them. The comparison after the loop
    // therefore covers a change made by either.
    for (const WriterRole role : {WriterRole::Client, WriterRole::Service}) {
      StoreConfig config;
      config.role = role;
      auto store = MetricsStore::open(path, config, clock_);
      ASSERT_FALSE(store) << c.name;
      EXPECT_EQ(store.error().kind(), c.kind) << c.name << ": " << to_string(store.error());
      EXPECT_EQ(store.error().number(), c.version) << c.name;
      if (c.kind == MetricsStoreError::Kind::UnknownSchema) {
        EXPECT_EQ(to_string(store.error()),
                  fmt::format("unknown metrics schema version {}, this build knows up to 12", c.version));
      }
      const auto reason = unreadable_reason(store.error());
      ASSERT_TRUE(reason) << c.name;
      EXPECT_NE(reason->find(c.named), std::string::npos) << c.name << ": " << *reason;
      // Both schema-related kinds tell the user which versions this build reads. An unreadable
      // file has no version to compare, so its reason need not say so.
      if (c.kind != MetricsStoreError::Kind::UnreadableFile) {
        EXPECT_NE(reason->find("читает версии до 12"), std::string::npos) << *reason;
      }
    }
    EXPECT_TRUE(folder_bytes(dir_.path()) == before) << c.name << ": the folder changed";
  }
  // Errors that say nothing about the file have no such reason, which lets a caller tell them
  // apart.
  EXPECT_EQ(unreadable_reason(MetricsStoreError::cancelled()), std::nullopt);
}

// A store whose log is its own reads through it, though the main file
// alone holds no tables yet.
TEST_F(OpenTest, AStoreWhoseTablesAreStillInItsLogOpens) {
  // The writer stays open for the whole test. Closing it as the last connection would move the log
  // into the main file and the reader would no longer depend on the log.
  auto writer = open();
  exec(writer, "INSERT INTO meta (key, value) VALUES ('probe', 'x')");
  auto reader = MetricsStore::open(store_path(), {}, clock_);
  ASSERT_TRUE(reader) << to_string(reader.error());
  EXPECT_EQ(scalar(*reader, "SELECT value FROM meta WHERE key = 'probe'"), "x");
}

// A file of no tables and no version, as an open cut short leaves it or as
// an empty file is, becomes the store.
TEST_F(OpenTest, ABlankFileBecomesTheStore) {
  // Opening the stream creates a file of zero bytes, and the temporary closes it before the store
  // is opened.
  std::ofstream(store_path()).flush();
  auto store = open();
  EXPECT_EQ(scalar(store, "PRAGMA user_version"), "12");
}

TEST_F(OpenTest, FolderThatCannotBeMadeIsAnIoError) {
  // A regular file stands where a parent folder is needed, so creating the folder fails before
  // SQLite is involved.
  std::ofstream(dir_.path() / "file") << "x";
  auto store = MetricsStore::open(dir_.path() / "file" / "metrics.sqlite", {}, clock_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), MetricsStoreError::Kind::Io);
  EXPECT_NE(store.error().io_source(), nullptr);
}

TEST(ErrorText, DisplayAndDebugForms) {
  // Both numbers are SQLite's busy code, and the debug form prints the two of them while the
  // display form shows just the message.
  const SqliteFailure busy{5, 5, "database is locked"};
  struct Case {
    MetricsStoreError error;
    std::string display;
    std::string debug;
  };
  // Versions in the texts come from the error's arguments, which is why 10 with 9 and 12 with 11
  // can appear in a build whose schema is 12.
  const Case cases[] = {
      {MetricsStoreError::sqlite(busy), "sqlite error: database is locked", "Sqlite(5 5: \"database is locked\")"},
      {MetricsStoreError::migration(3, busy), "migration V0003 failed: database is locked",
       "Migration { version: 3, source: \"database is locked\" }"},
      {MetricsStoreError::unknown_schema(10, 9), "unknown metrics schema version 10, this build knows up to 9",
       "UnknownSchema { found: 10, known: 9 }"},
      {MetricsStoreError::validation("x"), "validation error: x", "Validation(\"x\")"},
      {MetricsStoreError::rollup_source_changing("points_raw", 3), "rollup source points_raw kept changing after 3 attempts",
       "RollupSourceChanging { layer: \"points_raw\", attempts: 3 }"},
      {MetricsStoreError::cancelled(), "maintenance cancelled by the stop request", "Cancelled"},
      {MetricsStoreError::not_a_store(12, 11), "not a metrics store: no store tables (user_version 12), this build knows up to 11",
       "NotAStore { found: 12, known: 11 }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
  // A failed migration still exposes the SQLite failure that caused it, while an error raised by
  // validation has none.
  EXPECT_NE(MetricsStoreError::migration(3, busy).sqlite_source(), nullptr);
  EXPECT_EQ(MetricsStoreError::validation("x").sqlite_source(), nullptr);
}

class MetaTest : public testing::StoreTest {};

TEST_F(MetaTest, IntegerValuesAreStrict) {
  auto store = open();
  // Surrounding spaces and one sign are accepted, and the rest must be digits that fit in 64
  // signed bits. The lowest value is listed because its magnitude, 9223372036854775808, does not
  // fit as a positive number, so negating after parsing would fail.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {" 42 ", 42}, {"+7", 7}, {"-0", 0}, {"-", std::nullopt}, {"", std::nullopt},
      {"1e3", std::nullopt}, {"9223372036854775808", std::nullopt}, {"+-5", std::nullopt}, {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, expected] : cases) {
    ASSERT_TRUE(store.meta_set("k", text));
    EXPECT_EQ(store.meta_get_i64("k"), expected) << text;
  }
  // An absent key and a malformed value both read as empty, so a caller cannot tell them apart
  // through this method.
  EXPECT_EQ(store.meta_get_i64("absent"), std::nullopt);
}

TEST_F(MetaTest, SetReplacesAndDeleteOfAbsentKeySucceeds) {
  auto store = open();
  ASSERT_TRUE(store.meta_set("k", "1"));
  ASSERT_TRUE(store.meta_set("k", "2"));
  EXPECT_EQ(store.meta_get("k").value(), "2");
  ASSERT_TRUE(store.meta_delete("k"));
  // The second delete finds no row and still succeeds, so callers need not check for the key
  // first.
  ASSERT_TRUE(store.meta_delete("k"));
  EXPECT_EQ(store.meta_get("k").value(), std::nullopt);
}

TEST_F(MetaTest, StampWriterRecordsSchemaAndRole) {
  StoreConfig config;
  config.role = WriterRole::Service;
  auto store = open(config);
  // The role written comes from the config given at open, and the schema number matches the file's
  // user_version.
  ASSERT_TRUE(store.stamp_writer());
  EXPECT_EQ(store.meta_get("schema_version").value(), "12");
  EXPECT_EQ(store.meta_get("writer_role").value(), "service");
}

TEST_F(MetaTest, SeriesIsFoundByItsSourceAndName) {
  auto store = open();
  exec(store, "INSERT INTO series (name, unit, source) VALUES ('cpu.total', '%', 'os_counters')");
  EXPECT_TRUE(store.find_series_id("os_counters", "cpu.total").value().has_value());
  // The same name under another source is a different series, and finding no row is an empty
  // success, not an error.
  EXPECT_FALSE(store.find_series_id("eventlog", "cpu.total").value().has_value());
}

}  // namespace
}  // namespace qel_metrics_store
