/*
 * Tests the collector's layer over the metrics store: samples, threshold moments and query
 * statistics are held in memory until a write succeeds. The central rule is that a refused write
 * loses nothing. Once the file is found locked the collector turns busy, and later writes fail at
 * once until clear_busy is called; the data goes out with the next successful write. Queues are
 * bounded and give up their oldest entries. The tests check this from both sides, through the
 * pending lists and through SQL on the written tables.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "history_fixture.hpp"
#include "qel_base/version.hpp"
#include "qel_exec_history/collector/store.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_history::collector::store {
namespace {

namespace ms = qel_metrics_store;
using qel_observability::Level;
constexpr std::int64_t kNow = 1'704'067'200;

// Meant for queries that return exactly one row with one integer. The EXPECT checks do not stop
// the test, so a bad query is reported with its text.
std::int64_t count(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
  EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
  const std::int64_t n = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return n;
}

// Another connection holding the write lock of the store file.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock right away; a plain BEGIN would take it only at the
    // first write and leave the file free.
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~FileLock() { release(); }
  // Can be called repeatedly: the pointer is cleared, so the destructor does nothing after an
  // explicit release.
  void release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class CollectorStoreTest : public testing::StoreTest {
 protected:
  CollectorStore open_collector(bool is_service = false, std::shared_ptr<const qel_platform::Clock> clock = nullptr) {
    auto opened = CollectorStore::open(store_path(), is_service, std::string(qel_base::kProductVersion),
                                       clock ? clock : clock_);
    // An ASSERT macro returns without a value and cannot be used in a function that returns a
    // collector, so a failed open is thrown.
    if (!opened) throw std::runtime_error(to_string(opened.error()));
    return std::move(*opened);
  }
  // The tests that hold a FileLock open their collector through this method.
  CollectorStore open_stepping() { return open_collector(false, std::make_shared<testing::SteppingClock>()); }
  // Tells the collector's own refusal from a real one by SQLite: both carry SQLITE_BUSY, so only
  // the exact message separates them.
  static bool is_synthetic(const ms::MetricsStoreError& error) {
    const auto* failure = error.sqlite_source();
    return failure && failure->code == SQLITE_BUSY && failure->message == "the file was busy earlier in this tick";
  }
};

TEST_F(CollectorStoreTest, NonFiniteValuesAreNotQueued) {
  auto collector = open_collector();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Sample> samples = {{"cpu.total", 12.5}, {"cpu.queue", std::nan("")}, {"mem.available", inf},
                                       {"disk.C.free", -inf}, {"cpu.total", 13.0}};
  // The result counts points pushed out by the limit, not rejected values: three of the five
  // samples are refused here and it is still 0.
  EXPECT_EQ(collector.queue_points(kNow, samples), 0u);
  ASSERT_EQ(collector.pending_points().size(), 2u);
  EXPECT_EQ(collector.pending_points()[0].series_id, collector.pending_points()[1].series_id);
  collector.queue_point("cpu.total", kNow + 10, std::nan(""));
  EXPECT_EQ(collector.pending_points().size(), 2u);
}

TEST_F(CollectorStoreTest, BatchWritesPointsAndTheHeartbeatOfItsRole) {
  // Both roles use the same store file in turn. The series row is counted after each, so the
  // second collector has to reuse the row of the first instead of adding one.
  for (const bool service : {false, true}) {
    auto collector = open_collector(service);
    const std::vector<Sample> samples = {{"cpu.total", 1}, {"collector.tick_ms", 2}};
    collector.queue_points(kNow, samples);
    ASSERT_EQ(collector.write_batch(kNow + 5).value(), 2u);
    EXPECT_TRUE(collector.pending_points().empty());
    EXPECT_EQ(collector.store().meta_get(service ? "service_heartbeat" : "client_heartbeat").value(),
              std::to_string(kNow + 5));
    EXPECT_EQ(count(collector.store().connection(),
                    "SELECT count(*) FROM series WHERE source = 'os_counters' AND name = 'cpu.total' AND unit = '%'"),
              1);
  }
}

TEST_F(CollectorStoreTest, NewKeyWhileBusyWaitsAndIsWrittenByTheNextFreeBatch) {
  auto collector = open_stepping();
  const std::vector<Sample> known = {{"cpu.total", 1}};
  // Creates the series of cpu.total while the file is free, so that its id is already known under
  // the lock.
  collector.queue_points(kNow, known);
  {
    FileLock lock(store_path());
    const std::vector<Sample> step = {{"cpu.total", 2}, {"mem.available", 3}, {"cpu.queue", 4}};
    // cpu.total needs no file access and joins the pending points. mem.available needs a new
    // series row, hits the lock and sets the busy flag; cpu.queue then waits as well, without an
    // id.
    collector.queue_points(kNow + 10, step);
    EXPECT_TRUE(collector.busy());
    EXPECT_EQ(collector.pending_points().size(), 2u);
    ASSERT_EQ(collector.awaiting_series().size(), 2u);
    // Every later write of the step fails at once without touching the file.
    const auto meta = collector.set_meta("techlog.disk.current", "x");
    ASSERT_FALSE(meta);
    EXPECT_TRUE(is_synthetic(meta.error()));
    EXPECT_TRUE(ms::busy::is_busy(meta.error()));
    const auto batch = collector.write_batch(kNow + 20);
    ASSERT_FALSE(batch);
    EXPECT_TRUE(is_synthetic(batch.error()));
    EXPECT_EQ(collector.pending_points().size(), 2u);
    EXPECT_EQ(collector.awaiting_series().size(), 2u);
  }
  // The lock ended with the block above, but the flag is separate and is lifted here before the
  // retry.
  collector.clear_busy();
  // Two pending points plus the two that were waiting for a series.
  ASSERT_EQ(collector.write_batch(kNow + 30).value(), 4u);
  EXPECT_TRUE(collector.awaiting_series().empty());
  EXPECT_EQ(count(collector.store().connection(), "SELECT count(*) FROM points_raw"), 4);
}

TEST_F(CollectorStoreTest, PendingPointsOverTheLimitDropTheOldest) {
  auto collector = open_collector();
  qel_observability::testing::ScopedCapture capture;
  // One sample too many, all with the same key and time, so the queue evidently does not merge
  // equal points. The first two get values of their own: 7.0 must go and 8.0 must become the new
  // front.
  std::vector<Sample> step(kMaxPendingPoints + 1, Sample{"cpu.total", 1.0});
  step.front().second = 7.0;
  step[1].second = 8.0;
  EXPECT_EQ(collector.queue_points(kNow, step), 1u);
  EXPECT_EQ(collector.pending_points().size(), kMaxPendingPoints);
  EXPECT_EQ(collector.pending_points().front().value, 8.0);
  EXPECT_EQ(collector.dropped_points(), 1u);
  const auto warn = capture->find(Level::Warn, "qel::collector", "pending points over limit; oldest dropped");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->field_text("dropped"), "1");
  EXPECT_EQ(warn->field_text("queue"), "pending points");
}

TEST_F(CollectorStoreTest, FailedHeartbeatKeepsPointsAndTheRepeatAddsNoDuplicates) {
  auto collector = open_collector();
  sqlite3* db = collector.store().connection();
  // The trigger refuses only the heartbeat row, so the batch fails on its last part and not on the
  // points. A temporary trigger exists just for the connection that created it, hence the
  // collector's own connection.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TEMP TRIGGER no_beat BEFORE INSERT ON main.meta WHEN NEW.key = 'client_heartbeat' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::vector<Sample> step = {{"cpu.total", 1}, {"mem.available", 2}};
  collector.queue_points(kNow, step);
  ASSERT_FALSE(collector.write_batch(kNow));
  // A refusal by a trigger is not a lock, so the collector must not turn busy over it.
  EXPECT_FALSE(collector.busy());
  EXPECT_EQ(collector.pending_points().size(), 2u);
  ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER no_beat", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(collector.write_batch(kNow + 30).value(), 2u);
  EXPECT_EQ(count(db, "SELECT count(*) FROM points_raw"), 2);
}

TEST_F(CollectorStoreTest, MomentsStayPendingUntilWritten) {
  auto collector = open_stepping();
  EXPECT_EQ(collector.flush_moments().value(), 0u);
  const ms::Moment moment{.kind = "threshold", .level = "warn", .source = "collector", .ts = kNow, .title = "t",
                          .details = std::nullopt, .infobase = std::nullopt};
  // Two identical moments on purpose: both have to be written, as moments are not merged.
  collector.queue_threshold_moments({moment, moment});
  {
    FileLock lock(store_path());
    ASSERT_FALSE(collector.flush_moments());
    EXPECT_TRUE(collector.busy());
    EXPECT_EQ(collector.pending_moments().size(), 2u);
  }
  collector.clear_busy();
  EXPECT_EQ(collector.flush_moments().value(), 2u);
  EXPECT_TRUE(collector.pending_moments().empty());
  EXPECT_EQ(count(collector.store().connection(), "SELECT count(*) FROM moments WHERE kind = 'threshold'"), 2);
}

TEST_F(CollectorStoreTest, MomentsOverTheLimitDropTheOldest) {
  auto collector = open_collector();
  qel_observability::testing::ScopedCapture capture;
  std::vector<ms::Moment> moments(kMaxPendingMoments + 3);
  // Numbered timestamps show which entries go: 0, 1 and 2 are dropped and 3 becomes the front.
  for (std::size_t i = 0; i < moments.size(); ++i) moments[i].ts = static_cast<std::int64_t>(i);
  collector.queue_threshold_moments(std::move(moments));
  EXPECT_EQ(collector.pending_moments().size(), kMaxPendingMoments);
  EXPECT_EQ(collector.pending_moments().front().ts, 3);
  const auto warn =
      capture->find(Level::Warn, "qel::collector", "pending threshold moments over limit; oldest dropped");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->field_text("dropped"), "3");
}

// The caller owns the portion. A refused write leaves it whole so it can be passed again, and a
// successful one empties it.
TEST_F(CollectorStoreTest, QueryStatsPortionRefusedAsBusyIsKept) {
  auto collector = open_stepping();
  std::vector<ms::QueryStatPoint> portion;
  for (int i = 0; i < 20; ++i) {
    portion.push_back({.query_hash = "h" + std::to_string(i), .database = "base", .text = "SELECT 1",
                       .ts = kNow, .exec_count = 1, .worker_us = 10, .elapsed_us = 20, .logical_reads = 3});
  }
  {
    FileLock lock(store_path());
    ASSERT_FALSE(collector.write_query_stats(portion, kNow));
    EXPECT_EQ(portion.size(), 20u);
  }
  collector.clear_busy();
  ASSERT_TRUE(collector.write_query_stats(portion, kNow));
  EXPECT_TRUE(portion.empty());
  // Twenty rows with a count of 1 each; a sum above 20 would mean that the refused attempt had
  // left rows behind.
  EXPECT_EQ(count(collector.store().connection(), "SELECT sum(exec_count) FROM query_stats_5m"), 20);
}

TEST_F(CollectorStoreTest, ClientStaysSilentWhileTheServiceHeartbeatIsFresh) {
  struct Case {
    std::int64_t age;
    bool role_taken;
  };
  // The limit is inclusive: a heartbeat 90 seconds old still silences the client, one of 91
  // seconds does not.
  for (const Case c : {Case{90, false}, Case{91, true}}) {
    // Each case starts from an empty store, or the role stamped by an earlier case could be read
    // back.
    std::filesystem::remove_all(store_path().parent_path());
    {
      auto plain = open_store();
      // Taken from the clock that open_collector hands to the collector, so the age comes out
      // exact.
      const std::int64_t now = qel_platform::unix_seconds(*clock_);
      ASSERT_TRUE(plain.meta_set("service_heartbeat", std::to_string(now - c.age)));
    }
    auto collector = open_collector();
    EXPECT_EQ(collector.role_taken(), c.role_taken) << c.age;
    EXPECT_EQ(collector.store().meta_get("writer_role").value().has_value(), c.role_taken) << c.age;
    if (!c.role_taken) {
      // A client that stayed silent at opening can still take the role later, by an explicit call.
      ASSERT_TRUE(collector.take_writer_role(kNow));
      EXPECT_EQ(collector.store().meta_get("writer_role").value(), "client");
    }
  }
}

TEST_F(CollectorStoreTest, DiskTargetRecord) {
  DiskTarget target{.key = "disk.1c_D.free", .path = "D:\\logs", .mountpoint = "D:\\", .total_mb = 512000.5,
                    .history_hours = 48, .profile_fingerprint = "ab"};
  // The text is compared whole, so the key order and the form of numbers are fixed as well.
  EXPECT_EQ(disk_moment_details(target, kNow),
            R"({"history_hours":48,"key":"disk.1c_D.free","mountpoint":"D:\\","path":"D:\\logs",)"
            R"("profile_fingerprint":"ab","since":1704067200,"total_mb":512000.5})");
  // JSON has no NaN, so the size becomes null. Missing hours are also written as null and not left
  // out, so the record still states that no hours were set.
  target.total_mb = std::nan("");
  target.history_hours.reset();
  const std::string details = disk_moment_details(target, kNow);
  EXPECT_NE(details.find(R"("history_hours":null)"), std::string::npos);
  EXPECT_NE(details.find(R"("total_mb":null)"), std::string::npos);
}

}  // namespace
}  // namespace qel_exec_history::collector::store
