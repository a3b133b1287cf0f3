/*
 * Checks the outcomes of `try_alive_lock`: held, busy and unavailable. The lock lives as long as
 * the returned `Held` value, so the tests free it by replacing that value. A plain read-only
 * SQLite connection plays the outside observer of the lock file next to the store.
 */
#include "qel_executor/collector/alive_lock.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::collector::single_writer {
namespace {

using qel_platform::testing::TempDir;

// What the desktop program's probe sees: busy while a service holds the lock.
int probe(const std::filesystem::path& lock_file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(lock_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 0);
    // Opening alone does not read the file, so a lock shows only once a statement runs. The zero
    // time-out makes that answer immediate.
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
  return rc;
}

TEST(AliveLockTest, HeldThenBusyForASecondHolderAndTheProbe) {
  TempDir dir;
  const auto store = dir.path() / "metrics.sqlite";
  const auto lock_file = dir.path() / "metrics.service-alive.lock";
  auto first = try_alive_lock(store);
  ASSERT_TRUE(std::holds_alternative<Held>(first));
  EXPECT_TRUE(std::filesystem::exists(lock_file)) << "created on first use";
  EXPECT_TRUE(std::holds_alternative<Busy>(try_alive_lock(store)));
  EXPECT_EQ(probe(lock_file), SQLITE_BUSY);

  first = Busy{};  // the holder goes, as when its process ends
  EXPECT_EQ(probe(lock_file), SQLITE_OK);
  EXPECT_TRUE(std::holds_alternative<Held>(try_alive_lock(store)));
}

TEST(AliveLockTest, UnavailableWhereNoFileCanBeMade) {
  TempDir dir;
  // A folder takes the lock file's name, so SQLite cannot open a file there.
  std::filesystem::create_directories(dir.path() / "metrics.service-alive.lock");
  const auto attempt = try_alive_lock(dir.path() / "metrics.sqlite");
  ASSERT_TRUE(std::holds_alternative<Unavailable>(attempt));
  EXPECT_FALSE(std::get<Unavailable>(attempt).error.empty());
  // A missing parent folder also gives `Unavailable`.
  EXPECT_TRUE(std::holds_alternative<Unavailable>(try_alive_lock(dir.path() / "no-such-folder" / "metrics.sqlite")));
}

}  // namespace
}  // namespace qel_executor::collector::single_writer
