// The per-connection cache of prepared statements.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "memory_db.hpp"
#include "qel_sqlite/statement_cache.hpp"

namespace qel_sqlite {
namespace {

using testing::MemoryDb;

// Asks SQLite for the connection's live statements, so dropped entries that were not finalized
// would be counted too.
int prepared_count(sqlite3* connection) {
  int count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection, nullptr); s != nullptr; s = sqlite3_next_stmt(connection, s)) ++count;
  return count;
}

std::string select_of(int n) { return "SELECT " + std::to_string(n); }

// Twenty different texts pass through sixteen places. Re-reading text 0 after each new one keeps
// it near the front, and the equal pointer shows it was neither prepared again nor moved.
TEST(StatementCache, KeepsTheSixteenLastUsed) {
  MemoryDb db;
  StatementCache cache(db.get());
  const auto first = cache.get(select_of(0));
  ASSERT_TRUE(first);
  for (int n = 1; n < 20; ++n) {
    ASSERT_TRUE(cache.get(select_of(n)));
    // The first stays in use, so it is never the one dropped.
    ASSERT_EQ(cache.get(select_of(0)), first);
  }
  EXPECT_EQ(prepared_count(db.get()), static_cast<int>(StatementCache::kCapacity));
  cache.clear();
  EXPECT_EQ(prepared_count(db.get()), 0);
}

// Both puts and all keyed reads share one cached statement each, so a leftover row or value would
// show in the next result.
TEST(StatementCache, ReadsResetTheStatementForItsNextUser) {
  MemoryDb db;
  db.run("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)");
  StatementCache cache(db.get());
  constexpr std::string_view kPut = "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)";
  constexpr std::string_view kGet = "SELECT value FROM meta WHERE key = ?1";
  EXPECT_EQ(cached_run(cache, kPut, {std::string_view("a"), std::string_view("1")}), 1);
  EXPECT_EQ(cached_run(cache, kPut, {std::string_view("b"), std::string_view("2")}), 1);
  EXPECT_EQ(cached_text(cache, kGet, {std::string_view("a")}).value(), "1");
  EXPECT_EQ(cached_text(cache, kGet, {std::string_view("b")}).value(), "2");
  // A missing key is a success holding none, not an error.
  EXPECT_EQ(cached_text(cache, kGet, {std::string_view("c")}).value(), std::nullopt);
  EXPECT_EQ(cached_int(cache, "SELECT COUNT(*) FROM meta").value(), 2);
  // kGet has one parameter and gets no value, so rebind fails.
  EXPECT_FALSE(cached_int(cache, kGet));
}

}  // namespace
}  // namespace qel_sqlite
