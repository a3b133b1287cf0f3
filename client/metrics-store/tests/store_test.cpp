#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fstream>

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
  EXPECT_EQ(scalar(*store, "PRAGMA user_version"), "11");
  EXPECT_EQ(scalar(*store, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*store, "PRAGMA auto_vacuum"), "2");
  EXPECT_EQ(scalar(*store, "PRAGMA foreign_keys"), "1");
  const auto migrated = capture->find(Level::Info, "qel_metrics_store::migrations", "qel-executor: metrics store schema migrated");
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->field_text("from"), "0");
  EXPECT_EQ(migrated->field_text("to"), "11");
  EXPECT_TRUE(capture->contains(Level::Info, "qel_metrics_store", "qel-executor: metrics store opened"));
}

TEST_F(OpenTest, CurrentFileOpensWithoutMigration) {
  { auto first = open(); }
  ScopedCapture capture;
  auto second = open();
  EXPECT_FALSE(capture->contains(Level::Info, "qel_metrics_store::migrations", "qel-executor: metrics store schema migrated"));
}

TEST_F(OpenTest, NewerOrNegativeSchemaIsRefusedAtOnce) {
  for (const int version : {12, -1}) {
    std::filesystem::remove(store_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(store_path().c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    auto store = MetricsStore::open(store_path(), {}, clock_);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), MetricsStoreError::Kind::UnknownSchema);
    EXPECT_EQ(to_string(store.error()),
              "unknown metrics schema version " + std::to_string(version) + ", this build knows up to 11");
  }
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
  EXPECT_EQ(store.meta_get("schema_version").value(), "11");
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
