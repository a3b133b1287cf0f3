#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fstream>

#include <fmt/format.h>

#include "qel_metrics_store/migrations.hpp"
#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

class OpenTest : public testing::StoreTest {};

TEST_F(OpenTest, NewFileInMissingFolderIsMigratedFromZero) {
  ScopedCapture capture;
  auto store = MetricsStore::open(dir_.path() / "a" / "b" / "metrics.sqlite", {}, clock_);
  ASSERT_TRUE(store) << to_string(store.error());
  EXPECT_EQ(scalar(*store, "PRAGMA user_version"), "12");
  EXPECT_EQ(scalar(*store, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*store, "PRAGMA auto_vacuum"), "2");
  EXPECT_EQ(scalar(*store, "PRAGMA foreign_keys"), "1");
  const auto migrated = capture->find(Level::Info, "qel_metrics_store::migrations", "qel-executor: metrics store schema migrated");
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->field_text("from"), "0");
  EXPECT_EQ(migrated->field_text("to"), "12");
  EXPECT_TRUE(capture->contains(Level::Info, "qel_metrics_store", "qel-executor: metrics store opened"));
}

TEST_F(OpenTest, CurrentFileOpensWithoutMigration) {
  { auto first = open(); }
  ScopedCapture capture;
  auto second = open();
  EXPECT_FALSE(capture->contains(Level::Info, "qel_metrics_store::migrations", "qel-executor: metrics store schema migrated"));
}

// A file this build cannot read: a store of a newer or a negative schema, a
// SQLite file without the store's tables whatever its user_version (in
// either journal mode). Each is refused with its versions and left byte for
// byte as it was, its header's change counter and SQLite version stamp too.
TEST_F(OpenTest, AFileThisBuildCannotReadIsRefusedAndLeftAsItWas) {
  struct Case {
    std::string name;
    bool store;
    std::string sql;
    MetricsStoreError::Kind kind;
    std::int64_t version;
  };
  const std::vector<Case> cases = {
      {"a newer store", true, "PRAGMA user_version = 13", MetricsStoreError::Kind::UnknownSchema, 13},
      {"a negative store", true, "PRAGMA user_version = -1", MetricsStoreError::Kind::UnknownSchema, -1},
      {"a newer file without tables", false, "PRAGMA user_version = 13", MetricsStoreError::Kind::NotAStore, 13},
      {"an older version without tables", false, "PRAGMA user_version = 5", MetricsStoreError::Kind::NotAStore, 5},
      {"another program's file", false, "CREATE TABLE other (x); INSERT INTO other VALUES (1)",
       MetricsStoreError::Kind::NotAStore, 0},
      {"another program's file of the current version", false, "CREATE TABLE other (x); PRAGMA user_version = 12",
       MetricsStoreError::Kind::NotAStore, 12},
  };
  const auto bytes = [&] {
    std::ifstream in(store_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const Case& c : cases) {
    std::filesystem::remove(store_path());
    if (c.store) { auto made = open(); }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(store_path().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, c.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
    sqlite3_close(raw);
    const std::string before = bytes();
    for (const WriterRole role : {WriterRole::Client, WriterRole::Service}) {
      StoreConfig config;
      config.role = role;
      auto store = MetricsStore::open(store_path(), config, clock_);
      ASSERT_FALSE(store) << c.name;
      EXPECT_EQ(store.error().kind(), c.kind) << c.name;
      EXPECT_EQ(store.error().number(), c.version) << c.name;
      if (c.kind == MetricsStoreError::Kind::UnknownSchema) {
        EXPECT_EQ(to_string(store.error()),
                  fmt::format("unknown metrics schema version {}, this build knows up to 12", c.version));
      }
      const auto reason = unreadable_reason(store.error());
      ASSERT_TRUE(reason) << c.name;
      EXPECT_NE(reason->find(fmt::format("схемы {}", c.version)), std::string::npos) << *reason;
      EXPECT_NE(reason->find("читает версии до 12"), std::string::npos) << *reason;
    }
    EXPECT_TRUE(bytes() == before) << c.name << ": the file changed";
  }
  EXPECT_EQ(unreadable_reason(MetricsStoreError::cancelled()), std::nullopt);
}

// A file of no tables and no version, as an open cut short leaves it or as
// an empty file is, becomes the store.
TEST_F(OpenTest, ABlankFileBecomesTheStore) {
  std::ofstream(store_path()).flush();
  auto store = open();
  EXPECT_EQ(scalar(store, "PRAGMA user_version"), "12");
}

TEST_F(OpenTest, FolderThatCannotBeMadeIsAnIoError) {
  std::ofstream(dir_.path() / "file") << "x";
  auto store = MetricsStore::open(dir_.path() / "file" / "metrics.sqlite", {}, clock_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), MetricsStoreError::Kind::Io);
  EXPECT_NE(store.error().io_source(), nullptr);
}

TEST(ErrorText, DisplayAndDebugForms) {
  const SqliteFailure busy{5, 5, "database is locked"};
  struct Case {
    MetricsStoreError error;
    std::string display;
    std::string debug;
  };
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
  EXPECT_NE(MetricsStoreError::migration(3, busy).sqlite_source(), nullptr);
  EXPECT_EQ(MetricsStoreError::validation("x").sqlite_source(), nullptr);
}

class MetaTest : public testing::StoreTest {};

TEST_F(MetaTest, IntegerValuesAreStrict) {
  auto store = open();
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {" 42 ", 42}, {"+7", 7}, {"-0", 0}, {"-", std::nullopt}, {"", std::nullopt},
      {"1e3", std::nullopt}, {"9223372036854775808", std::nullopt}, {"+-5", std::nullopt}, {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, expected] : cases) {
    ASSERT_TRUE(store.meta_set("k", text));
    EXPECT_EQ(store.meta_get_i64("k"), expected) << text;
  }
  EXPECT_EQ(store.meta_get_i64("absent"), std::nullopt);
}

TEST_F(MetaTest, SetReplacesAndDeleteOfAbsentKeySucceeds) {
  auto store = open();
  ASSERT_TRUE(store.meta_set("k", "1"));
  ASSERT_TRUE(store.meta_set("k", "2"));
  EXPECT_EQ(store.meta_get("k").value(), "2");
  ASSERT_TRUE(store.meta_delete("k"));
  ASSERT_TRUE(store.meta_delete("k"));
  EXPECT_EQ(store.meta_get("k").value(), std::nullopt);
}

TEST_F(MetaTest, StampWriterRecordsSchemaAndRole) {
  StoreConfig config;
  config.role = WriterRole::Service;
  auto store = open(config);
  ASSERT_TRUE(store.stamp_writer());
  EXPECT_EQ(store.meta_get("schema_version").value(), "12");
  EXPECT_EQ(store.meta_get("writer_role").value(), "service");
}

TEST_F(MetaTest, SeriesIsFoundByItsSourceAndName) {
  auto store = open();
  exec(store, "INSERT INTO series (name, unit, source) VALUES ('cpu.total', '%', 'os_counters')");
  EXPECT_TRUE(store.find_series_id("os_counters", "cpu.total").value().has_value());
  EXPECT_FALSE(store.find_series_id("eventlog", "cpu.total").value().has_value());
}

}  // namespace
}  // namespace qel_metrics_store
