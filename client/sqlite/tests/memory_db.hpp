// An in-memory database for one test.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string_view>

#include "qel_sqlite/statement.hpp"

namespace qel_sqlite::testing {

// Owns a private database that vanishes when the connection closes.
class MemoryDb {
 public:
  MemoryDb() { EXPECT_EQ(sqlite3_open(":memory:", &connection_), SQLITE_OK); }
  // The v2 close defers the real closing until leftover statements are finalized.
  ~MemoryDb() { sqlite3_close_v2(connection_); }
  MemoryDb(const MemoryDb&) = delete;
  MemoryDb& operator=(const MemoryDb&) = delete;

  sqlite3* get() const { return connection_; }
  // A failed assertion returns from run only; the test itself goes on.
  void run(std::string_view sql) const { ASSERT_TRUE(execute(connection_, sql).has_value()) << sql; }

 private:
  sqlite3* connection_ = nullptr;
};

}  // namespace qel_sqlite::testing
