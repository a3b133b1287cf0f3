// The readers of a snapshot see the state of the store's connection: a
// writer that tries to commit between their starts is held off, and when
// the write lock is held the snapshot reads on the store's connection
// alone; either way the period's rows are the ones read before.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <tuple>

#include "ops_fixture.hpp"
#include "qel_metrics_store/ops_read.hpp"
#include "qel_metrics_store/read_snapshot.hpp"
#include "store_fixture.hpp"

namespace qel_metrics_store {
namespace {

constexpr std::int64_t kFirstHour = 1'704'067'200;
constexpr int kHours = 12;
constexpr const char* kBump = "UPDATE ops_1h SET op_count = op_count + 1";

using RowValues = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::uint64_t, std::uint64_t>>;

RowValues values_of(const PeriodRows& rows) {
  RowValues out;
  for (const auto& row : rows.hour_rows) {
    const Sketch& sketch = rows.sketches[row.sketch];
    out.emplace_back(row.op_id, row.ts, row.op_count, sketch.count(), sketch.sum());
  }
  return out;
}

// A second writer on the file that never waits for the lock.
struct Writer {
  explicit Writer(const std::filesystem::path& path) { sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr); }
  ~Writer() { sqlite3_close_v2(connection); }
  int run(const char* sql) const { return sqlite3_exec(connection, sql, nullptr, nullptr, nullptr); }
  sqlite3* connection = nullptr;
};

class SnapshotReadersTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = std::make_unique<MetricsStore>(open());
    for (int h = 0; h < kHours; ++h) {
      auto hour = testing::hour_of(kFirstHour + h * 3600, {testing::stats("a", {10, 20 + h}), testing::stats("b", {30}),
                                                           testing::stats("c", {40, 50})});
      ASSERT_TRUE(ops_write::write_operation_hour(*store_, hour));
    }
  }
  RowValues read(std::span<const Connection> readers = {}) {
    auto rows = ops_read::read_period_rows(*store_, kFirstHour, kFirstHour + kHours * 3600, readers);
    if (!rows) throw std::runtime_error(to_string(rows.error()));
    return values_of(*rows);
  }
  std::unique_ptr<MetricsStore> store_;
};

// Tries the writer's commit once the store's connection has begun its read.
int trace_first_read(unsigned, void* context, void* statement, void*) {
  auto* hook = static_cast<std::pair<Writer*, int>*>(context);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (hook->second == SQLITE_OK && sql != nullptr && std::strstr(sql, "sqlite_schema") != nullptr) hook->second = hook->first->run(kBump);
  return 0;
}

TEST_F(SnapshotReadersTest, AWriterBetweenTheReadersStartsIsHeldOffAndEveryPartSeesOneState) {
  const RowValues before = read();
  Writer writer(store_path());
  std::pair<Writer*, int> hook{&writer, SQLITE_OK};
  sqlite3_trace_v2(store_->connection(), SQLITE_TRACE_PROFILE, trace_first_read, &hook);
  auto snapshot = ReadSnapshot::begin(*store_, 3);
  sqlite3_trace_v2(store_->connection(), 0, nullptr, nullptr);
  ASSERT_TRUE(snapshot) << to_string(snapshot.error());
  EXPECT_EQ(hook.second, SQLITE_BUSY);
  ASSERT_EQ(snapshot->readers().size(), 3U);
  ASSERT_EQ(writer.run(kBump), SQLITE_OK);
  EXPECT_EQ(read(snapshot->readers()), before);
  EXPECT_EQ(read(), before);
}

TEST_F(SnapshotReadersTest, AHeldWriteLockLeavesTheReadOnTheStoreConnection) {
  const RowValues before = read();
  Writer writer(store_path());
  ASSERT_EQ(writer.run("BEGIN IMMEDIATE"), SQLITE_OK);
  ASSERT_EQ(writer.run(kBump), SQLITE_OK);
  auto snapshot = ReadSnapshot::begin(*store_, 3);
  ASSERT_TRUE(snapshot) << to_string(snapshot.error());
  EXPECT_TRUE(snapshot->readers().empty());
  ASSERT_EQ(writer.run("COMMIT"), SQLITE_OK);
  EXPECT_EQ(read(snapshot->readers()), before);
}

TEST_F(SnapshotReadersTest, AfterTheSnapshotTheWritersChangeIsRead) {
  const RowValues before = read();
  {
    auto snapshot = ReadSnapshot::begin(*store_, 3);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(Writer(store_path()).run(kBump), SQLITE_OK);
    EXPECT_EQ(read(snapshot->readers()), before);
  }
  EXPECT_NE(read(), before);
}

}  // namespace
}  // namespace qel_metrics_store
