/*
 * Tests who may write to the metrics store. take_role stamps the role and version of the writer
 * into the store's meta table, with a heartbeat as well for a service. measure_until reads a
 * deadline from the same table. acquire_client_lock uses a separate lock file in the given folder
 * to keep a second client out, and answers with Held, Taken or Failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "history_fixture.hpp"
#include "qel_base/version.hpp"
#include "qel_exec_history/collector/single_writer.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/process.hpp"

namespace qel_exec_history::collector::single_writer {
namespace {

namespace ms = qel_metrics_store;
using qel_observability::Level;

class WriterRoleTest : public testing::StoreTest {};

// The service keys must stay absent: a client that wrote service_heartbeat would look like a
// running service.
TEST_F(WriterRoleTest, ClientStampHasNoServiceKeys) {
  auto store = open_store();
  qel_observability::testing::ScopedCapture capture;
  ASSERT_TRUE(take_role(store, 1000, qel_base::kProductVersion));
  EXPECT_EQ(store.meta_get("writer_role").value(), "client");
  EXPECT_EQ(store.meta_get("writer_version").value(), std::string(qel_base::kProductVersion));
  EXPECT_TRUE(store.meta_get("schema_version").value().has_value());
  EXPECT_EQ(store.meta_get("service_heartbeat").value(), std::nullopt);
  EXPECT_EQ(store.meta_get("service_version").value(), std::nullopt);
  const auto event = capture->find(Level::Info, "qel::collector", "writer role taken");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("role"), "client");
}

TEST_F(WriterRoleTest, ServiceStampCarriesHeartbeatAndVersion) {
  auto opened = ms::MetricsStore::open(store_path(), {.role = ms::WriterRole::Service}, clock_);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(take_role(*opened, 1234, "9.1.0"));
  EXPECT_EQ(opened->meta_get("writer_role").value(), "service");
  EXPECT_EQ(opened->meta_get("service_heartbeat").value(), "1234");
  EXPECT_EQ(opened->meta_get("service_version").value(), "9.1.0");
  ASSERT_TRUE(mark_service_db_snapshot(*opened, 1300));
  EXPECT_EQ(opened->meta_get("service_db_snapshot").value(), "1300");
}

TEST_F(WriterRoleTest, MeasurementWindow) {
  auto store = open_store();
  EXPECT_FALSE(measure_until(store, 100));
  struct Case {
    const char* value;
    std::int64_t now;
    bool running;
  };
  // Surrounding blanks and one sign are accepted, and the window is over once now equals the
  // value. Text that is no number, or does not fit 64 bits, counts as no window. For "+-5" now is
  // -10, so reading it as -5 would wrongly give true.
  const std::vector<Case> cases = {
      {" 200\t", 199, true}, {"200", 200, false}, {"+200", 150, true}, {"-5", -6, true},
      {"abc", 0, false},     {"+", 0, false},     {"", 0, false},      {"99999999999999999999", 0, false},
      {"2 00", 0, false},    {"+-5", -10, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store.meta_set("measure_until", c.value));
    EXPECT_EQ(measure_until(store, c.now), c.running) << "'" << c.value << "' at " << c.now;
  }
}

TEST_F(WriterRoleTest, SecondHolderGetsTakenAtOnceUntilTheFirstLetsGo) {
  namespace proc = qel_platform::process;
  const auto lock = dir_.path() / "client-writer.lock";
  // The sqlite3 shell holds the lock from another process for as long as its stdin stays open.
  auto child = proc::Child::spawn({.program = "sqlite3", .args = {lock.string()}, .search_path = true});
  if (!child) GTEST_SKIP() << "no sqlite3 program";
  ASSERT_TRUE(child->write_stdin("BEGIN EXCLUSIVE;\nSELECT 'locked';\n"));
  // The word is printed only after BEGIN EXCLUSIVE has been executed, so reading it guarantees
  // that the lock is in place before we try.
  ASSERT_EQ(child->read_stdout_line().value(), "locked");

  EXPECT_TRUE(std::holds_alternative<Taken>(acquire_client_lock(dir_.path())));

  child->close_stdin();
  // Waiting for the exit ensures that the lock is released before the next attempt.
  ASSERT_TRUE(child->wait().value().success());
  auto held = acquire_client_lock(dir_.path());
  ASSERT_TRUE(std::holds_alternative<Held>(held));
  // While we hold it, another connection of ours is refused too.
  EXPECT_TRUE(std::holds_alternative<Taken>(acquire_client_lock(dir_.path())));
  // Overwriting the variant destroys Held, and that is what releases the lock.
  held = Taken{};
  EXPECT_TRUE(std::holds_alternative<Held>(acquire_client_lock(dir_.path())));
}

// Failed is kept apart from Taken, so a folder that cannot be used is not mistaken for another
// running client.
TEST_F(WriterRoleTest, LockInAMissingFolderFails) {
  const auto result = acquire_client_lock(dir_.path() / "missing" / "deeper");
  ASSERT_TRUE(std::holds_alternative<Failed>(result));
  EXPECT_EQ(std::get<Failed>(result).error.kind(), ms::MetricsStoreError::Kind::Sqlite);
}

}  // namespace
}  // namespace qel_exec_history::collector::single_writer
